// The real terminal on a pseudo-terminal: a hang-up and an end signal come
// back from read_key as key::kHangUp, on every read from then on.
#include "terminal/tty_signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "screen/terminal.h"
#include "terminal/tty_terminal.h"

namespace parcelo {
namespace {

// A pseudo-terminal pair; the terminal side in cooked mode, as a shell
// leaves it.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const char* name = ptsname(master_);
    if (name) slave_ = open(name, O_RDWR | O_NOCTTY);
    struct winsize ws {};
    ws.ws_row = kRows;
    ws.ws_col = kCols;
    if (slave_ >= 0) ioctl(slave_, TIOCSWINSZ, &ws);
    // What the terminal writes is never read: it must not block on a full buffer.
    fcntl(master_, F_SETFL, O_NONBLOCK);
  }
  ~Pty() {
    hang_up();
    if (slave_ >= 0) close(slave_);
  }
  bool ok() const { return slave_ >= 0; }
  int slave() const { return slave_; }
  // Bytes as if typed at the terminal.
  bool type(std::string_view bytes) {
    return write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  void hang_up() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }
  bool cooked() const {
    struct termios t {};
    return tcgetattr(slave_, &t) == 0 && (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
  }
  // What the terminal side wrote since the last call.
  std::string output() {
    std::string out;
    char buf[4096];
    for (ssize_t n; master_ >= 0 && (n = read(master_, buf, sizeof buf)) > 0;) out.append(buf, n);
    return out;
  }

 private:
  int master_ = -1, slave_ = -1;
};

TEST(TtyHangUp, ReadsReportItOnceTheTerminalIsGone) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  std::unique_ptr<TtyTerminal> term;
  const Status st = TtyTerminal::open_fds(pty.slave(), pty.slave(), "xterm", term);
  ASSERT_TRUE(st.ok()) << st;
  EXPECT_FALSE(pty.cooked());
  EXPECT_EQ(term->read_key(0), 0);
  pty.hang_up();
  EXPECT_EQ(term->read_key(5000), key::kHangUp);
  EXPECT_EQ(term->read_key(0), key::kHangUp);
  EXPECT_EQ(term->read_key(-1), key::kHangUp);
  term.reset();  // gives back a terminal that is gone without a fault
}

// In a child process, since the program's rules stay for the process's
// life: the first end signal is a key::kHangUp at the read (however long
// it would wait), the second ends the process by its default action, with
// the terminal given back.
TEST(TtyEndSignal, FirstEndsAtTheKeyWaitSecondAtOnce) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(sig);
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(20);  // a read that never wakes fails the test, not hangs it
      const struct rlimit no_core {};
      setrlimit(RLIMIT_CORE, &no_core);  // SIGQUIT's default would dump one
      tty::end_at_key_wait();
      std::unique_ptr<TtyTerminal> term;
      if (!TtyTerminal::open_fds(pty.slave(), pty.slave(), "xterm", term).ok()) _exit(10);
      if (term->read_key(0) != 0) _exit(11);
      kill(getpid(), sig);
      if (term->read_key(-1) != key::kHangUp) _exit(12);
      if (term->read_key(0) != key::kHangUp) _exit(13);
      kill(getpid(), sig);
      _exit(14);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_TRUE(pty.cooked());
  }
}

// While the end is held (a label run that must get out whole), an end
// signal and a hang-up wait: keys typed before or after still come, and the
// first read after the hold reports the end.
TEST(TtyEndSignal, HeldEndWaitsAndKeysStillCome) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(20);
    tty::end_at_key_wait();
    std::unique_ptr<TtyTerminal> term;
    if (!TtyTerminal::open_fds(pty.slave(), pty.slave(), "xterm", term).ok()) _exit(10);
    term->hold_end(true);
    if (!pty.type("a")) _exit(11);
    kill(getpid(), SIGTERM);
    if (term->read_key(5000) != 'a') _exit(12);
    if (term->read_key(0) != 0) _exit(13);
    if (!pty.type("b")) _exit(14);
    if (term->read_key(5000) != 'b') _exit(15);
    pty.hang_up();
    if (term->read_key(100) != 0) _exit(16);
    term->hold_end(false);
    if (term->read_key(-1) != key::kHangUp) _exit(17);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The alternate screen as xterm's terminal description enters and leaves it.
constexpr std::string_view kEnterAlternate = "\x1b[?1049h", kLeaveAlternate = "\x1b[?1049l";

// Whether the output leaves the terminal off the alternate screen.
bool left_alternate(const std::string& out) {
  const size_t leave = out.rfind(kLeaveAlternate), enter = out.rfind(kEnterAlternate);
  return leave != std::string::npos && (enter == std::string::npos || enter < leave);
}

// Waits for the child to stop (`stopped`) or to end, reading what the
// terminal writes meanwhile, so that a full pseudo-terminal never blocks it.
bool await_child(pid_t pid, Pty& pty, bool stopped, int& status, std::string& out) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    out += pty.output();
    const pid_t got = waitpid(pid, &status, WNOHANG | WUNTRACED);
    if (got == pid && (stopped ? WIFSTOPPED(status) : !WIFSTOPPED(status))) {
      out += pty.output();
      return true;
    }
    poll(nullptr, 0, 10);
  }
  return false;
}

// Runs `body` on a terminal over `pty` in a child process of a process
// group of its own, whose parent waits for it, so that a stop is a real
// one; its result is the child's exit status (10: no terminal).
pid_t stoppable_child(Pty& pty, const std::function<int(std::unique_ptr<TtyTerminal>&)>& body) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  setpgid(0, 0);
  alarm(20);  // a child that never ends fails the test, not hangs it
  std::unique_ptr<TtyTerminal> term;
  if (!TtyTerminal::open_fds(pty.slave(), pty.slave(), "xterm", term).ok()) _exit(10);
  const int status = body(term);
  term.reset();
  _exit(status);
}

// A stop gives the terminal back while the process is stopped (SIGTSTP; a
// SIGSTOP cannot be caught), and the continue takes it back and sends the
// screen again. A key typed before the stop comes after it. In a process
// group of its own whose parent waits, so that the stop is a real one.
TEST(TtyStop, StoppedWithTheTerminalGivenBackAndTakenBackOnContinue) {
  for (int sig : {SIGTSTP, SIGSTOP}) {
    SCOPED_TRACE(sig);
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const pid_t pid = stoppable_child(pty, [&](std::unique_ptr<TtyTerminal>& term) {
      if (term->read_key(0) != 0) return 11;
      Cell cells[kRows][kCols]{};
      cells[0][0].ch = 'Q';
      term->present(cells, 1, 1, false);
      term->send_now();  // from here on the parent may stop it
      if (sig == SIGTSTP) {
        if (!pty.type("\x18")) return 12;  // Ctrl-X, not read yet
        kill(getpid(), sig);
      }
      if (term->read_key(-1) != key::kCtrlEsc) return 13;
      struct termios t {};
      if (tcgetattr(pty.slave(), &t) != 0 || (t.c_lflag & ICANON)) return 14;
      return 0;
    });
    ASSERT_GE(pid, 0);
    int status = 0;
    std::string before, after;
    if (sig == SIGSTOP) {
      // Once the child waits for its key.
      while (before.find('Q') == std::string::npos && waitpid(pid, &status, WNOHANG) == 0)
        before += pty.output();
      kill(pid, SIGSTOP);
    }
    ASSERT_TRUE(await_child(pid, pty, true, status, before)) << "the child did not stop";
    EXPECT_EQ(pty.cooked(), sig == SIGTSTP);
    EXPECT_EQ(left_alternate(before), sig == SIGTSTP);
    kill(pid, SIGCONT);
    if (sig == SIGSTOP) {
      // Once it has taken the terminal back, the key that ends it.
      while (after.find(kEnterAlternate) == std::string::npos &&
             waitpid(pid, &status, WNOHANG) == 0)
        after += pty.output();
      ASSERT_TRUE(pty.type("\x18"));
    }
    ASSERT_TRUE(await_child(pid, pty, false, status, after));
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Taken back and drawn again, before it was given back at the end.
    const size_t enter = after.find(kEnterAlternate);
    ASSERT_NE(enter, std::string::npos);
    EXPECT_NE(after.find('Q', enter), std::string::npos) << "the screen was not sent again";
  }
}

// A stop that comes while the terminal shuts down is made only once it
// has been given back, and the terminal is not taken again after it.
TEST(TtyStop, StopDuringShutDownWaitsUntilTheTerminalIsGivenBack) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const pid_t pid = stoppable_child(pty, [](std::unique_ptr<TtyTerminal>& term) {
    kill(getpid(), SIGTSTP);
    term.reset();  // no key wait in between
    return 0;
  });
  ASSERT_GE(pid, 0);
  int status = 0;
  std::string before, after;
  ASSERT_TRUE(await_child(pid, pty, true, status, before)) << "the child did not stop";
  EXPECT_TRUE(pty.cooked());
  EXPECT_TRUE(left_alternate(before));
  kill(pid, SIGCONT);
  ASSERT_TRUE(await_child(pid, pty, false, status, after));
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(after.find(kEnterAlternate), std::string::npos) << "taken back after its end";
}

}  // namespace
}  // namespace parcelo
