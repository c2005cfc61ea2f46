// The screen services over a headless terminal and a fake clock, for tests
// of anything that draws screens or reads keys. Feed keys with `term`, run
// the procedure with run(), then check the screen with shows()/attrs(),
// whose failure messages carry the whole screen dump.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "services/headless.h"
#include "services/screen.h"

namespace parcelo::testing {

// How a procedure run under test ended.
enum class Ended {
  kReturned,    // the procedure returned
  kScriptEnd,   // it waited for a key after the script was used up
  kProgramEnd,  // it ended the program (stop prompt Esc, end_program)
};
std::ostream& operator<<(std::ostream& os, Ended e);

class HeadlessScreen {
 public:
  // The clock starts at 20 December 1994, 12:00:00.
  HeadlessScreen();
  HeadlessScreen(const HeadlessScreen&) = delete;
  HeadlessScreen& operator=(const HeadlessScreen&) = delete;

  HeadlessTerminal term;
  FakeClock clock;
  Screens scr;

  // Runs `proc` directly (no restart handling).
  Ended run(const std::function<void()>& proc);
  // Runs `proc` as the program's top procedure (Screens::run: restarts are
  // followed, a program end returns kReturned).
  Ended run_top(const std::function<void()>& proc);

  // The screen as last presented (at a script end: as it was then).
  std::string text(int row, int col, int width) const { return term.text_at(row, col, width); }
  uint8_t attr(int row, int col) const { return term.attr_at(row, col); }
  std::string dump() const { return term.dump(); }

  // Checks that `utf8` is shown from row/col; the failure prints the screen.
  ::testing::AssertionResult shows(int row, int col, std::string_view utf8) const;
  // Checks that the `width` cells from row/col all have attribute `attr`.
  ::testing::AssertionResult attrs(int row, int col, int width, uint8_t attr) const;
};

// A test with a fresh headless screen.
class HeadlessTest : public ::testing::Test {
 protected:
  HeadlessScreen hs;
  HeadlessTerminal& term = hs.term;
  Screens& scr = hs.scr;
};

}  // namespace parcelo::testing
