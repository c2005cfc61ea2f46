// How long a wait for a key sleeps between polls: until the clock's next
// second while an idle procedure is set, else until a key comes.
#include <gtest/gtest.h>

#include <vector>

#include "records/layout.h"
#include "screen/screen.h"
#include "support/script_terminal.h"

namespace parcelo {
namespace {

// The scripted terminal, noting the timeout of every read.
class TimeoutTerminal : public testing::ScriptTerminal {
 public:
  std::vector<int> timeouts;
  int read_key(int timeout_ms) override {
    timeouts.push_back(timeout_ms);
    return ScriptTerminal::read_key(timeout_ms);
  }
};

TEST(KeyWait, SleepsToTheNextSecondOnlyWhileAnIdleProcedureIsSet) {
  TimeoutTerminal term;
  FakeClock clock(day_number(1994, 12, 20), 12 * 3600);
  term.attach_clock(&clock);
  Screens scr(term, clock);

  term.tick(300);
  term.tick(900);  // 1.2 s: past the next second
  term.push('a');
  int runs = 0;
  scr.set_idle([&] { ++runs; });
  EXPECT_EQ(scr.read_key(), 'a');
  EXPECT_EQ(term.timeouts, (std::vector<int>{1000, 700, 800}));
  EXPECT_EQ(runs, 3);  // before the wait, then at each poll

  // Without an idle procedure nothing is polled for: no wake-ups at all.
  scr.set_idle(nullptr);
  term.timeouts.clear();
  term.push('b');
  EXPECT_EQ(scr.read_key(), 'b');
  ASSERT_EQ(term.timeouts.size(), 1u);
  EXPECT_GE(term.timeouts[0], 24 * 3600 * 1000);
}

}  // namespace
}  // namespace parcelo
