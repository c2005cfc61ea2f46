// The screen services over the scripted terminal and a fake clock, for tests
// of anything that draws screens or reads keys. Feed keys with `term`, run
// the procedure with run() or run_top(), then check the screen with
// shows()/attrs(), whose failure messages carry the whole screen dump.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "records/layout.h"
#include "screen/screen.h"
#include "support/script_terminal.h"

namespace parcelo::testing {

// How a procedure run under test ended.
enum class Ended {
  kReturned,    // the procedure returned (under run_top: or ended the program)
  kScriptEnd,   // it waited for a key after the script was used up
  kProgramEnd,  // it ended the program (stop prompt Esc, end_program)
};
std::ostream& operator<<(std::ostream& os, Ended e);

class HeadlessScreen {
 public:
  // The clock starts at `today` (a day number), `seconds` past midnight.
  explicit HeadlessScreen(int32_t today = day_number(1994, 12, 20), int32_t seconds = 12 * 3600);
  HeadlessScreen(const HeadlessScreen&) = delete;
  HeadlessScreen& operator=(const HeadlessScreen&) = delete;

  ScriptTerminal term;
  FakeClock clock;
  Screens scr;

  // Runs `proc` directly (no restart handling).
  Ended run(const std::function<void()>& proc);
  // Runs `proc` as the program's top procedure (Screens::run: restarts are
  // followed, a program end returns kReturned).
  Ended run_top(const std::function<void()>& proc);

  // The screen as last presented (at a script end: as it was then).
  const Snapshot& screen() const { return term.screen(); }
  std::string text(int row, int col, int width) const { return screen().text(row, col, width); }
  uint8_t attr(int row, int col) const { return screen().attr(row, col); }
  std::string dump() const { return screen().dump(); }
  ::testing::AssertionResult shows(int row, int col, std::string_view utf8) const {
    return screen().shows(row, col, utf8);
  }
  ::testing::AssertionResult attrs(int row, int col, int width, uint8_t attr) const {
    return screen().attrs(row, col, width, attr);
  }
};

// A test with a fresh headless screen.
class HeadlessTest : public ::testing::Test {
 protected:
  HeadlessScreen hs;
  ScriptTerminal& term = hs.term;
  Screens& scr = hs.scr;
};

}  // namespace parcelo::testing
