#include "terminal/tty_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <string>

namespace parcelo::tty {
namespace {

// --- What every exit path needs, reachable from signal handlers ---

struct Saved {
  std::atomic<bool> active{false};
  int fd = -1;
  struct termios tio {};
  char undo[512] = {};
  size_t undo_len = 0;
};
Saved g_saved;

int g_wake[2] = {-1, -1};  // self-pipe: a resize or an end request wakes a waiting poll
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_end_at_key_wait = 0;
volatile sig_atomic_t g_end_signal = 0;
volatile sig_atomic_t g_stop_requested = 0;
volatile sig_atomic_t g_continued = 0;

constexpr int kExitSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction g_old[NSIG];
bool g_installed[NSIG];
std::terminate_handler g_old_terminate = nullptr;
bool g_terminate_set = false;
bool g_atexit_done = false;

void wake() {
  if (g_wake[1] >= 0) {
    char c = 'w';
    [[maybe_unused]] ssize_t w = ::write(g_wake[1], &c, 1);
  }
}

void on_exit_signal(int sig) {
  int saved_errno = errno;
  if (g_end_at_key_wait && !g_end_signal) {
    g_end_signal = sig;
    wake();
    errno = saved_errno;
    return;
  }
  restore_terminal();
  sigaction(sig, &g_old[sig], nullptr);
  g_installed[sig] = false;
  // Delivered again with the previous action once this handler returns.
  raise(sig);
  errno = saved_errno;
}

void on_fault_signal(int sig, siginfo_t* info, void*) {
  restore_terminal();
  // The previous action (a sanitizer's report, or the default) takes over:
  // a real fault repeats when the instruction does; a sent one is re-sent.
  sigaction(sig, &g_old[sig], nullptr);
  g_installed[sig] = false;
  if (!info || info->si_code <= 0 || sig == SIGABRT) raise(sig);
}

void on_resize(int) {
  int saved_errno = errno;
  g_resized = 1;
  wake();
  errno = saved_errno;
}

// Curses is not safe to call here, and a stop must not cut into a write or
// the terminal's shut-down: the terminal stops itself at its next key wait.
void on_stop(int) {
  int saved_errno = errno;
  g_stop_requested = 1;
  wake();
  errno = saved_errno;
}

void on_continue(int) {
  int saved_errno = errno;
  g_continued = 1;
  wake();
  errno = saved_errno;
}

void install(int sig, void (*handler)(int), void (*action)(int, siginfo_t*, void*), int flags) {
  struct sigaction sa {};
  if (action) {
    sa.sa_sigaction = action;
    flags |= SA_SIGINFO;
  } else {
    sa.sa_handler = handler;
  }
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  if (sigaction(sig, nullptr, &g_old[sig]) != 0) return;
  // A signal the caller chose to ignore stays ignored.
  if (g_old[sig].sa_handler == SIG_IGN && sig != SIGWINCH) return;
  if (sigaction(sig, &sa, nullptr) == 0) g_installed[sig] = true;
}

[[noreturn]] void on_terminate() {
  restore_terminal();
  if (g_old_terminate) g_old_terminate();
  std::abort();
}

}  // namespace

void write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t n = bytes.size();
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void arm_restore(int fd, const struct termios& modes, std::string_view undo) {
  g_saved.active.store(false);
  g_saved.fd = fd;
  g_saved.tio = modes;
  g_saved.undo_len = std::min(undo.size(), sizeof g_saved.undo);
  memcpy(g_saved.undo, undo.data(), g_saved.undo_len);
  g_saved.active.store(true);
}

void disarm_restore() {
  g_saved.active.store(false);
}

bool restore_armed() {
  return g_saved.active.load();
}

// Async-signal-safe: only write() and tcsetattr().
void restore_terminal() {
  if (!g_saved.active.exchange(false)) return;
  write_all(g_saved.fd, std::string_view(g_saved.undo, g_saved.undo_len));
  tcsetattr(g_saved.fd, TCSADRAIN, &g_saved.tio);
}

Status install_handlers() {
  if (pipe2(g_wake, O_NONBLOCK | O_CLOEXEC) != 0)
    return Status::failed(std::string("pipe: ") + strerror(errno));
  install(SIGWINCH, on_resize, nullptr, SA_RESTART);
  // Before curses starts, so that curses installs no stop handling of its own.
  install(SIGTSTP, on_stop, nullptr, SA_RESTART);
  install(SIGCONT, on_continue, nullptr, SA_RESTART);
  for (int sig : kExitSignals) install(sig, on_exit_signal, nullptr, 0);
  for (int sig : kFaultSignals) install(sig, nullptr, on_fault_signal, SA_NODEFER);
  g_old_terminate = std::set_terminate(on_terminate);
  g_terminate_set = true;
  if (!g_atexit_done) {
    std::atexit(restore_terminal);
    g_atexit_done = true;
  }
  return Status();
}

void remove_handlers() {
  for (int sig = 1; sig < NSIG; ++sig) {
    if (!g_installed[sig]) continue;
    struct sigaction now {};
    sigaction(sig, nullptr, &now);
    bool ours = (now.sa_flags & SA_SIGINFO)
                    ? now.sa_sigaction == on_fault_signal
                    : (now.sa_handler == on_exit_signal || now.sa_handler == on_resize ||
                       now.sa_handler == on_stop || now.sa_handler == on_continue);
    if (ours) sigaction(sig, &g_old[sig], nullptr);
    g_installed[sig] = false;
  }
  if (g_terminate_set && std::get_terminate() == on_terminate) std::set_terminate(g_old_terminate);
  g_terminate_set = false;
  g_old_terminate = nullptr;
  for (int& fd : g_wake) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  g_resized = 0;
  g_continued = 0;
  // The terminal is given back by now: a stop asked for meanwhile is made.
  if (g_stop_requested) {
    g_stop_requested = 0;
    raise(SIGTSTP);
  }
}

int wake_fd() {
  return g_wake[0];
}

namespace {
// The flags say what happened; the pipe only wakes the poll.
bool take_flag(volatile sig_atomic_t& flag) {
  if (!flag) return false;
  flag = 0;
  char sink[64];
  while (g_wake[0] >= 0 && ::read(g_wake[0], sink, sizeof sink) > 0) {
  }
  return true;
}
}  // namespace

bool take_resized() {
  return take_flag(g_resized);
}

bool take_stop_request() {
  return take_flag(g_stop_requested);
}

bool take_continued() {
  return take_flag(g_continued);
}

void stop_process() {
  struct sigaction ours {
  }, plain{};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  if (sigaction(SIGTSTP, &plain, &ours) != 0) return;
  raise(SIGTSTP);  // returns once the process is continued
  sigaction(SIGTSTP, &ours, nullptr);
}

void end_at_key_wait() {
  signal(SIGXFSZ, SIG_IGN);
  g_end_at_key_wait = 1;
}

bool end_requested() {
  return g_end_signal != 0;
}

}  // namespace parcelo::tty
