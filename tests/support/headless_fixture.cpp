#include "support/headless_fixture.h"

#include <cstdio>

#include "records/layout.h"

namespace parcelo::testing {

std::ostream& operator<<(std::ostream& os, Ended e) {
  switch (e) {
    case Ended::kReturned:
      return os << "returned";
    case Ended::kScriptEnd:
      return os << "script end";
    case Ended::kProgramEnd:
      return os << "program end";
  }
  return os;
}

HeadlessScreen::HeadlessScreen() : clock(day_number(1994, 12, 20), 12 * 3600), scr(term, clock) {
  term.attach_clock(&clock);
}

Ended HeadlessScreen::run(const std::function<void()>& proc) {
  try {
    proc();
    return Ended::kReturned;
  } catch (ScriptEnd&) {
    return Ended::kScriptEnd;
  } catch (ProgramEnd&) {
    return Ended::kProgramEnd;
  }
}

Ended HeadlessScreen::run_top(const std::function<void()>& proc) {
  try {
    scr.run(proc);
    return Ended::kReturned;
  } catch (ScriptEnd&) {
    return Ended::kScriptEnd;
  }
}

::testing::AssertionResult HeadlessScreen::shows(int row, int col, std::string_view utf8) const {
  std::string want(utf8);
  int width = static_cast<int>(utf8_to_cp437(want).size());
  std::string got = text(row, col, width);
  if (got == want) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "at row " << row << " col " << col << ": shows \"" << got
                                       << "\", expected \"" << want << "\"\n"
                                       << dump();
}

::testing::AssertionResult HeadlessScreen::attrs(int row, int col, int width, uint8_t a) const {
  for (int c = col; c < col + width; ++c)
    if (attr(row, c) != a) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "attr %02X at row %d col %d, expected %02X", attr(row, c), row,
                    c, a);
      return ::testing::AssertionFailure() << buf << "\n" << dump();
    }
  return ::testing::AssertionSuccess();
}

}  // namespace parcelo::testing
