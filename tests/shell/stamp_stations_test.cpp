// The date stamp at start-up with another station saving the options at
// the same moment: the other station's options survive, stamped.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "recfile/record_file.h"
#include "shell/shell_fixture.h"
#include "support/expect_ok.h"

namespace parcelo::testing {
namespace {

using StampStations = ShellTest;

TEST_F(StampStations, OptionsSavedByAnotherStationDuringTheStampAreKept) {
  install_options(true);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    // The other station's options form: the held re-read, a pause, the put.
    Record ctl(fed_ctl_file());
    DataFile f(current_data(), fed_ctl_file(), ctl);
    EXPECT_OK(f.share());
    EXPECT_OK(f.hold());
    Status f_st = f.get(1);
    const char c = f_st.number() == 0 ? 'h' : 'x';
    if (write(ready[1], &c, 1) != 1) _exit(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ctl.set(Ctl::DEVICE, "NUL");
    f_st = f.put();
    _exit(f_st.number() == 0 ? 0 : 1);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'h') << "the other station could not hold the options";

  term.push_keys({});
  EXPECT_EQ(run_program(), Ended::kScriptEnd);
  int status = 0;
  ASSERT_EQ(waitpid(other, &status, 0), other);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(ready[0]);
  close(ready[1]);

  Record ctl(fed_ctl_file());
  DataFile f(current_data(), fed_ctl_file(), ctl);
  EXPECT_OK(f.share());
  Status f_st = f.get(1);
  ASSERT_EQ(f_st.number(), 0) << f_st.text();
  EXPECT_EQ(ctl.trimmed(Ctl::DEVICE), "NUL") << "the stamp wrote over the other station's save";
  EXPECT_EQ(ctl.get(Ctl::LABEL_DATE), date_text(day_number(2026, 12, 20)));
}

}  // namespace
}  // namespace parcelo::testing
