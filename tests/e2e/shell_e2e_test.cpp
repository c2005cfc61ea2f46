// End to end: the real program in tmux at 80 x 25, in a data directory made
// by the installer: the bar and every pull-down walked, help on F1, and
// every way out (Quit, Ctrl-Esc, SIGTERM) ending with status 0 and the
// terminal given back in its normal mode, on either store; a start that
// cannot open its files ends from the stop prompt with status 1.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "recfile/record_file.h"
#include "recfile/server_place.h"
#include "support/pg_server.h"
#include "support/temp_dir.h"
#include "support/tmux.h"

namespace parcelo::testing {
namespace {

namespace fs = std::filesystem;

// The program run in `data`, a directory below dir, under a shell that
// records how it ended.
class ShellFixture : public ::testing::Test {
 protected:
  explicit ShellFixture(StoreKind kind = StoreKind::kSqlite) : dir(kind) {}

  // Runs `program` (the program's command line) in `data` under a shell
  // that records how it ended.
  void launch(const std::string& program = quoted(PARCELO_BINARY)) {
    // After the program, the shell writes down its status and the
    // terminal's line editing and echo modes.
    write_file(dir / "run.sh",
               program +
                   "\n"
                   "status=$?\n"
                   "mode=$(stty -a | tr -s ' ;' '\\n\\n' |"
                   " grep -x -e -icanon -e icanon -e -echo -e echo | tr '\\n' ' ')\n"
                   "echo \"EXIT=$status MODE=$mode\" > ../result.txt\n");
    session = std::make_unique<TmuxSession>();
    ASSERT_OK(session->start("sh " + quoted((dir / "run.sh").string()), data));
  }

  // The pull-down whose first item `item` shows on screen row 7.
  ::testing::AssertionResult pull_down(const std::string& item) {
    return session->wait_for(
        [&](const std::string&) { return session->row(7).find(item) != std::string::npos; },
        TmuxSession::kDeadline, item);
  }
  ::testing::AssertionResult no_pull_down() {
    return session->wait_for(
        [&](const std::string&) { return session->row(7).find("║") == std::string::npos; },
        TmuxSession::kDeadline, "no pull-down");
  }

  // The program ended with `status` and gave the terminal back: line
  // editing and echo on, the alternate screen left.
  void expect_clean_end(int status = 0) {
    ASSERT_TRUE(file_holds_one_of(dir / "result.txt",
                                  {"EXIT=" + std::to_string(status) + " MODE=icanon echo \n"}))
        << read_file(dir / "result.txt");
    EXPECT_TRUE(session->wait_for_format("#{alternate_on}", "0"));
    EXPECT_TRUE(session->wait_for(
        [](const std::string& s) { return s.find("Parcelo V1.01a") == std::string::npos; },
        TmuxSession::kDeadline, "the program's screen gone"));
  }

  // Sends `sig` to the program: the last of the pane's line of processes
  // (the shells that run the script, then the program).
  void signal_program(int sig) {
    const int shell_pid = session->pane_pid();
    ASSERT_GT(shell_pid, 0);
    int pid = shell_pid;
    for (int depth = 0; depth < 4; ++depth) {
      int child = 0;
      if (FILE* f = popen(("pgrep -P " + std::to_string(pid)).c_str(), "r")) {
        char buf[64] = {};
        if (fgets(buf, sizeof buf, f)) child = std::atoi(buf);
        pclose(f);
      }
      if (child <= 0) break;
      pid = child;
    }
    ASSERT_NE(pid, shell_pid) << "the program was not found";
    ASSERT_EQ(kill(pid, sig), 0);
  }

  TempDir dir;
  fs::path data;
  std::unique_ptr<TmuxSession> session;
};

// The installer's directory on GetParam()'s store, the main screen up.
class ShellE2E : public ShellFixture, public ::testing::WithParamInterface<StoreKind> {
 protected:
  ShellE2E() : ShellFixture(GetParam()) {}
  void SetUp() override {
    if (!dir.unavailable().empty()) GTEST_SKIP() << dir.unavailable();
    data = dir / "data";
    ASSERT_TRUE(make_data_dir(dir, false, data));
    launch();
    ASSERT_TRUE(session->wait_for("Parcelo V1.01a"));
    ASSERT_TRUE(session->wait_for("Edit Sender and Recipient information"));
  }
};

TEST_P(ShellE2E, WalkTheBarAndEveryPullDownThenQuit) {
  session->send_keys({"Enter"});
  ASSERT_TRUE(pull_down("Edit Fed Express Sender Info"));
  session->send_keys({"Right"});
  ASSERT_TRUE(pull_down("Print Fed Express Labels from list"));
  ASSERT_TRUE(session->wait_for("Print one time labels or print from list"));
  session->send_keys({"Right"});
  ASSERT_TRUE(pull_down("Edit Program Options"));
  session->send_keys({"Right"});
  ASSERT_TRUE(pull_down("║Quit    ║"));
  session->send_keys({"Right"});
  ASSERT_TRUE(pull_down("Edit Fed Express Sender Info"));
  session->send_keys({"Down", "Left"});
  ASSERT_TRUE(pull_down("║Quit    ║"));
  ASSERT_TRUE(session->wait_for("Exit this program"));
  session->send_keys({"Escape"});
  ASSERT_TRUE(no_pull_down());

  session->send_keys({"F1"});
  ASSERT_TRUE(session->wait_for("The main menu."));
  session->send_keys({"Escape"});
  ASSERT_TRUE(session->wait_for(
      [](const std::string& s) { return s.find("The main menu.") == std::string::npos; }));

  session->send_keys({"E", "Enter"});
  ASSERT_TRUE(pull_down("Edit Fed Express Sender Info"));
  session->send_keys({"F1"});
  ASSERT_TRUE(session->wait_for("Edit Lists: keep the addresses"));
  session->send_keys({"Escape", "Escape"});
  ASSERT_TRUE(no_pull_down());

  session->send_keys({"q", "Enter"});
  ASSERT_TRUE(pull_down("║Quit    ║"));
  session->send_keys({"Enter"});
  expect_clean_end();
}

TEST_P(ShellE2E, CtrlEscClosesThePullDownThenEndsTheProgram) {
  session->send_keys({"Right", "Enter"});
  ASSERT_TRUE(pull_down("Print Fed Express Labels from list"));
  session->send_keys({"C-x"});  // the fall-back for Ctrl-Esc
  ASSERT_TRUE(no_pull_down());
  ASSERT_TRUE(session->wait_for("Print one time labels or print from list"));
  session->send_keys({"C-Escape"});
  expect_clean_end();
}

TEST_P(ShellE2E, SigtermEndsCleanlyWithTheOptionsStored) {
  signal_program(SIGTERM);
  expect_clean_end();

  // MAIN stamped today's date into the options record before the end.
  DataDirectory here(data);
  Record ctl(fed_ctl_file());
  DataFile file(here, fed_ctl_file(), ctl);
  Status st = file.share();
  ASSERT_EQ(st.number(), 0) << st.text();
  st = file.get(1);
  ASSERT_EQ(st.number(), 0) << st.text();
  EXPECT_NE(ctl.trimmed(Ctl::LABEL_DATE), "");
  EXPECT_EQ(ctl.trimmed(Ctl::DEVICE), "PRN");
  file.close();
}

// While the terminal is too small no key acts, but a signal still ends the
// run cleanly.
TEST_P(ShellE2E, SigtermEndsTheRunWhileTheScreenIsHidden) {
  session->resize(70, 20);
  ASSERT_TRUE(session->wait_for("Please enlarge the terminal to 80 x 25"));
  signal_program(SIGTERM);
  expect_clean_end();
}

// SIGINT and SIGQUIT, sent from outside (the terminal is raw, so no key
// sends them), end the program like SIGTERM: at the next key wait, with
// every file closed, status 0 and the terminal given back.
TEST_P(ShellE2E, InterruptAndQuitSignalsEndCleanlyLikeSigterm) {
  bool first = true;
  for (int sig : {SIGINT, SIGQUIT}) {
    SCOPED_TRACE(sig);
    if (!first) {
      fs::remove(dir / "result.txt");
      launch();
      ASSERT_TRUE(session->wait_for("Edit Sender and Recipient information"));
    }
    first = false;
    signal_program(sig);
    expect_clean_end();
    EXPECT_FALSE(fs::exists(data / "FED_CTL.DAT-journal"));
  }
}

// Under a file size limit every write that grows a file fails. The program
// must not be killed for it (SIGXFSZ) with the terminal raw and a journal
// left behind: the write fails with an error code, nothing is lost, and the
// run goes on to a clean end.
// (A limit on the directory's files: the SQLite store's alone.)
class FileSizeLimitE2E : public ShellFixture {
 protected:
  void SetUp() override {
    data = dir / "data";
    ASSERT_TRUE(make_data_dir(data, true));
    for (const auto& e : fs::directory_iterator(data)) before[e.path()] = read_file(e.path());
    // The limit holds for the program only, so that the shell can report.
    launch("(ulimit -f 0; exec " + quoted(PARCELO_BINARY) + ")");
  }
  std::map<fs::path, std::string> before;
};

TEST_F(FileSizeLimitE2E, WritesFailWithAnErrorAndTheRunEndsCleanly) {
  // The start's date stamp is the first write: labels need none, so its
  // failure is passed over and the main screen comes up.
  ASSERT_TRUE(session->wait_for("Edit Sender and Recipient information"));
  EXPECT_EQ(session->capture().find("DISK FULL"), std::string::npos);
  // A save the user asked for tells of its failure.
  session->send_keys({"Enter"});
  ASSERT_TRUE(pull_down("Edit Fed Express Sender Info"));
  session->send_keys({"Enter"});
  ASSERT_TRUE(session->wait_for("Record will be Changed"));
  session->send_keys({"C-Enter"});
  ASSERT_TRUE(session->wait_for("'DISK FULL'"));
  session->send_keys({"Escape"});
  expect_clean_end(1);
  std::map<fs::path, std::string> after;
  for (const auto& e : fs::directory_iterator(data)) after[e.path()] = read_file(e.path());
  EXPECT_TRUE(after == before) << "a file changed, or one was left behind";
}

// Job control: under a shell that has it, SIGTSTP stops the program with
// the terminal given back (line editing and echo on, off the alternate
// screen); fg continues it, and it takes the terminal back and draws the
// whole screen again.
class StopE2E : public ShellE2E {
 protected:
  void SetUp() override {
    if (!dir.unavailable().empty()) GTEST_SKIP() << dir.unavailable();
    data = dir / "data";
    ASSERT_TRUE(make_data_dir(dir, false, data));
    // The shell writes down how the program stopped and the terminal's
    // modes then, waits for a line, and puts the program back in front.
    launch("set -m\n" + quoted(PARCELO_BINARY) +
           "\n"
           "echo \"STOPPED=$? MODE=$(stty -a | tr -s ' ;' '\\n\\n' |"
           " grep -x -e -icanon -e icanon -e -echo -e echo | tr '\\n' ' ')\" > ../stopped.txt\n"
           "read -r _\n"
           "fg");
    ASSERT_TRUE(session->wait_for("Edit Sender and Recipient information"));
  }
};

TEST_P(StopE2E, StopGivesTheTerminalBackAndFgTakesItBack) {
  signal_program(SIGTSTP);
  ASSERT_TRUE(file_holds_one_of(dir / "stopped.txt", {"STOPPED=148 MODE=icanon echo \n"}))
      << read_file(dir / "stopped.txt");
  EXPECT_TRUE(session->wait_for_format("#{alternate_on}", "0"));
  EXPECT_TRUE(session->wait_for("Stopped"));
  session->send_keys({"Enter"});
  EXPECT_TRUE(session->wait_for_format("#{alternate_on}", "1"));
  ASSERT_TRUE(session->wait_for("Edit Sender and Recipient information"));
  ASSERT_TRUE(session->wait_for("Parcelo V1.01a"));
  session->send_keys({"C-x"});
  expect_clean_end();
}

INSTANTIATE_TEST_SUITE_P(Stores, ShellE2E, kBothStores, store_name);
INSTANTIATE_TEST_SUITE_P(Stores, StopE2E, kBothStores, store_name);

// A data directory on the test program's server: the program works on it
// as on its files.
class ServerDirE2E : public ShellFixture {
 protected:
  void SetUp() override {
    PgServer& pg = PgServer::shared();
    if (!pg.available()) GTEST_SKIP() << pg.why();
    data = dir / "data";
    ASSERT_TRUE(make_data_dir(
        data, true, "--server " + quoted(pg.conninfo()) + " --schema " + pg.fresh_schema()));
    launch();
  }
};

TEST_F(ServerDirE2E, StartsOnTheServerAndListsItsRecipients) {
  ASSERT_TRUE(session->wait_for("Edit Sender and Recipient information"));
  EXPECT_FALSE(fs::exists(data / "FED_TO.DAT"));
  session->send_keys({"Enter"});  // Edit Lists
  ASSERT_TRUE(pull_down("Edit Fed"));
  session->send_keys({"Down", "Down", "Enter"});  // the recipients
  ASSERT_TRUE(session->wait_for("Abel Okafor"));
  ASSERT_TRUE(session->wait_for("Henry Osei"));
  session->send_keys({"Escape"});
  ASSERT_TRUE(pull_down("Edit Fed"));
  session->send_keys({"Escape"});
  ASSERT_TRUE(no_pull_down());
  session->send_keys({"q", "Enter"});
  ASSERT_TRUE(pull_down("║Quit    ║"));
  session->send_keys({"Enter"});
  expect_clean_end();
}

TEST_F(ServerDirE2E, ServerThatCannotBeReachedStopsTheStartWithItsReason) {
  ASSERT_TRUE(session->wait_for("Edit Sender and Recipient information"));
  session->send_keys({"q", "Enter"});
  ASSERT_TRUE(pull_down("║Quit    ║"));
  session->send_keys({"Enter"});
  expect_clean_end();
  // The same directory, its server gone.
  ASSERT_EQ(std::system(("sqlite3 " + quoted((data / "FED_CTL.DAT").string()) +
                         " \"UPDATE server SET conninfo = 'host=/nonexistent/pg dbname=x'\"")
                            .c_str()),
            0);
  launch();
  ASSERT_TRUE(session->wait_for("'Fed_from: SERVER: "));
  EXPECT_TRUE(session->wait_for("/nonexistent/pg"));
  session->send_keys({"Escape"});
  expect_clean_end(1);
}

// A data directory without the options file, which only the installer makes.
class EmptyDirE2E : public ShellFixture {
 protected:
  void SetUp() override {
    data = dir / "data";
    fs::create_directories(data);
    launch();
  }
};

TEST_F(EmptyDirE2E, MissingOptionsFileStopsUntilEscThenEndsAsAFailure) {
  const std::string prompt = "'Fed_ctl: FILE NOT FOUND'";
  ASSERT_TRUE(session->wait_for(prompt));
  session->send_keys({"Enter"});
  ASSERT_TRUE(session->wait_for(prompt));
  EXPECT_LT(session->exit_status(), 0) << "the program ended";
  session->send_keys({"Escape"});
  expect_clean_end(1);
  // The hint is on the screen the user works on, once the program's is gone.
  const std::string hint =
      "parcelo: no FED_CTL.DAT here: make a data directory with parcelo-setup DIR";
  ASSERT_TRUE(session->wait_for(hint));
  const std::string shown = session->capture();
  EXPECT_EQ(shown.find(hint), shown.rfind(hint)) << "said more than once";
  for (const char* name : {"FED_FROM.DAT", "FED_MAIL.DAT", "FED_TO.DAT"}) {
    EXPECT_TRUE(fs::exists(data / name)) << name;
  }
  EXPECT_FALSE(fs::exists(data / "FED_CTL.DAT"));
}

// A terminal the screen cannot be drawn on is refused before anything
// else, with a message and status 1: keys must never act on a screen that
// stays blank.
TEST(TerminalE2E, TerminalWithoutCursorAddressingIsRefused) {
  struct Case {
    const char* term;
    const char* message;
  };
  const Case cases[] = {
      {"dumb", "parcelo: terminal type dumb cannot place the cursor"},
      {"no-such-terminal", "parcelo: unknown terminal type no-such-terminal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    TempDir dir;
    ASSERT_TRUE(make_data_dir(dir.path()));
    TmuxSession s;
    ASSERT_OK(
        s.start("TERM=" + std::string(c.term) + " " + quoted(PARCELO_BINARY) + "; echo EXIT=$?",
                dir.path()));
    ASSERT_TRUE(s.wait_for("EXIT="));
    EXPECT_TRUE(s.wait_for(c.message));
    EXPECT_TRUE(s.wait_for("EXIT=1"));
    EXPECT_FALSE(fs::exists(dir / "FED_TO.DAT")) << "the program went on";
  }
}

}  // namespace
}  // namespace parcelo::testing
