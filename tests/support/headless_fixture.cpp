/*
 * Runs a screen procedure on scripted keys and turns the exceptions that break it off into an
 * Ended value a test can compare. Each run starts with start_run() on the terminal, before the
 * procedure can ask for a key.
 */
#include "support/headless_fixture.h"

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

HeadlessScreen::HeadlessScreen(int32_t today, int32_t seconds)
    : clock(today, seconds), scr(term, clock) {
  term.attach_clock(&clock);
}

Ended HeadlessScreen::run(const std::function<void()>& proc) {
  term.start_run();
  try {
    proc();
    return Ended::kReturned;
  } catch (ScriptEnd&) {
    return Ended::kScriptEnd;
  } catch (ProgramEnd&) {
    return Ended::kProgramEnd;
  }
}

// ProgramEnd has no handler here because Screens::run deals with it inside.
Ended HeadlessScreen::run_top(const std::function<void()>& proc) {
  term.start_run();
  try {
    scr.run(proc);
    return Ended::kReturned;
  } catch (ScriptEnd&) {
    return Ended::kScriptEnd;
  }
}

}  // namespace parcelo::testing
