// Running a program with a deadline: what it is handed and what it says,
// its exit, and a program that does not end or does not read, with signals
// interrupting the waits.
#include "process/run.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <chrono>
#include <ostream>
#include <string>

namespace parcelo {
namespace {

struct RunCase {
  const char* name;
  RunRequest request;
  bool ok;
  int exit_code;
  const char* output;
};
void PrintTo(const RunCase& c, std::ostream* os) {
  *os << c.name;
}

RunRequest shell(const char* script, std::string input = "", size_t keep = 0,
                 bool c_locale = false) {
  RunRequest r;
  r.argv = {"sh", "-c", script};
  r.input = std::move(input);
  r.keep_output = keep;
  r.c_locale = c_locale;
  return r;
}

class Run : public ::testing::TestWithParam<RunCase> {};

TEST_P(Run, ReportsWhatTheProgramDid) {
  const RunCase& c = GetParam();
  setenv("LANG", "de_DE.UTF-8", 1);
  const RunResult r = run_with_deadline(c.request);
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.in_time);
  EXPECT_EQ(r.ok(), c.ok);
  EXPECT_EQ(r.exit_code, c.exit_code);
  EXPECT_EQ(r.output, c.output);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, Run,
    ::testing::Values(RunCase{"TakesItsInput", shell("cat", "label bytes\n", 100), true, 0,
                              "label bytes\n"},
                      RunCase{"ExitsWithACode", shell("exit 3"), false, 3, ""},
                      RunCase{"KeepsOnlyTheOutputAskedFor", shell("yes | head -c 10000", "", 16),
                              true, 0, "y\ny\ny\ny\ny\ny\ny\ny\n"},
                      RunCase{"SaysItUntranslated", shell("echo \"$LC_ALL/$LANG\"", "", 100, true),
                              true, 0, "C/\n"},
                      RunCase{"OutputNotAskedForIsDropped", shell("echo hello"), true, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunWithDeadline, AProgramThatCannotRunIsNotStarted) {
  RunRequest r;
  r.argv = {"/nonexistent/lp"};
  const RunResult result = run_with_deadline(r);
  EXPECT_FALSE(result.started);
  EXPECT_FALSE(result.ok());
}

void on_alarm(int) {}

// A program that never ends, or never reads what it is handed, is killed at
// the deadline and reaped, even with a signal interrupting every wait.
TEST(RunWithDeadline, AProgramPastItsDeadlineIsKilledAndReaped) {
  struct sigaction sa {};
  sa.sa_handler = on_alarm;  // no SA_RESTART: a wait the signal lands in fails with EINTR
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
  const itimerval often{{0, 50}, {0, 50}};  // every 50 microseconds
  ASSERT_EQ(setitimer(ITIMER_REAL, &often, nullptr), 0);

  for (const std::string& input : {std::string(), std::string(4 << 20, 'x')}) {
    SCOPED_TRACE(input.empty() ? "no input" : "input it does not read");
    RunRequest r;
    r.argv = {"sleep", "30"};
    r.input = input;
    r.timeout_ms = 200;
    const auto start = std::chrono::steady_clock::now();
    const RunResult result = run_with_deadline(r);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(result.in_time);
    EXPECT_EQ(result.input_taken, input.empty());
    EXPECT_FALSE(result.ok());
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child was left behind";
    EXPECT_EQ(errno, ECHILD);
  }

  const itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old, nullptr);
}

}  // namespace
}  // namespace parcelo
