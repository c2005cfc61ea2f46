/*
 * Runs a program with redirected standard streams under one time limit. The run opens the
 * channels, spawns the child, drops the child's ends, exchanges data through poll, closes its own
 * ends and then reaps the child. A single Deadline made before the spawn covers both the exchange
 * and the wait, and each stage records its outcome in the same RunResult. An early return leaves
 * started false.
 */
#include "process/run.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string_view>

extern char** environ;

namespace parcelo {
namespace {

using Clock = std::chrono::steady_clock;

// Holds a fixed end time rather than a duration, so stages share the budget: with 5000 ms, an
// exchange that takes 3000 leaves about 2000 for the wait.
class Deadline {
 public:
  explicit Deadline(int ms) : at_(Clock::now() + std::chrono::milliseconds(ms)) {}
  int left_ms() const {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(at_ - Clock::now()).count();
    // Never negative, because poll takes a negative timeout as waiting forever.
    return ms > 0 ? static_cast<int>(ms) : 0;
  }

 private:
  Clock::time_point at_;
};

// The environment with the locale variables replaced by LC_ALL=C.
std::vector<std::string> c_locale_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view v = *e;
    // The LC_ prefix also drops an inherited LC_ALL, so the entry added below is the only one.
    if (v.starts_with("LC_") || v.starts_with("LANG=") || v.starts_with("LANGUAGE=")) continue;
    env.emplace_back(v);
  }
  env.emplace_back("LC_ALL=C");
  return env;
}

// The result points into the given strings, which must stay alive and unchanged while it is used.
// The closing null ends the array for the spawn call.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The child's ends of the input and output channels, and ours.
struct Channels {
  int input[2] = {-1, -1};   // [0] ours, [1] the child's standard input
  int output[2] = {-1, -1};  // [0] ours, [1] the child's standard output

  bool open(const RunRequest& r) {
    // A socket rather than a pipe for the input: send() with MSG_NOSIGNAL
    // cannot raise SIGPIPE when the program goes away early.
    if (!r.input.empty() && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0)
      return false;
    return r.keep_output == 0 || ::pipe2(output, O_CLOEXEC) == 0;
  }
  // Must follow the spawn: while this process keeps its copy of the output's write end, reading
  // never reaches end of file.
  void close_childs() {
    close_fd(input[1]);
    close_fd(output[1]);
  }
  static void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    // The -1 makes a repeated close harmless and makes poll skip the entry.
    fd = -1;
  }
  ~Channels() {
    for (int* fd : {&input[0], &input[1], &output[0], &output[1]}) close_fd(*fd);
  }
};

pid_t spawn(const RunRequest& r, Channels& ch) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (ch.input[1] >= 0)
    posix_spawn_file_actions_adddup2(&fa, ch.input[1], 0);
  else
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (ch.output[1] >= 0)
    posix_spawn_file_actions_adddup2(&fa, ch.output[1], 1);
  else
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // Comes last because the actions run in order and the duplications above still need the higher
  // descriptors.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  std::vector<std::string> args = r.argv;
  std::vector<char*> argv = pointers(args);
  std::vector<std::string> env;
  if (r.c_locale) env = c_locale_environment();
  std::vector<char*> envp = pointers(env);
  pid_t pid = -1;
  const int rc =
      ::posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), r.c_locale ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// Hands over the input and collects the output until both are done or the
// deadline passes.
void exchange(const RunRequest& r, Channels& ch, const Deadline& deadline, RunResult& result) {
  std::string_view rest = r.input;
  if (ch.input[0] >= 0 && rest.empty()) ::shutdown(ch.input[0], SHUT_WR);
  while (ch.input[0] >= 0 || ch.output[0] >= 0) {
    pollfd fds[2] = {{ch.input[0], POLLOUT, 0}, {ch.output[0], POLLIN, 0}};
    const int ready = ::poll(fds, 2, deadline.left_ms());
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    if (ch.input[0] >= 0 && fds[0].revents) {
      // MSG_DONTWAIT keeps a full socket buffer from blocking past the deadline; a partial send
      // leaves the remainder for the next round.
      const ssize_t n = ::send(ch.input[0], rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) rest.remove_prefix(static_cast<size_t>(n));
      if ((n < 0 && errno != EINTR && errno != EAGAIN) || n == 0 || rest.empty()) {
        ::shutdown(ch.input[0], SHUT_WR);
        Channels::close_fd(ch.input[0]);
      }
    }
    if (ch.output[0] >= 0 && fds[1].revents) {
      char buf[512];
      const ssize_t n = ::read(ch.output[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        Channels::close_fd(ch.output[0]);
      } else if (result.output.size() < r.keep_output) {
        // With keep_output 600, a first read of 512 bytes leaves room for 88. Later bytes are
        // still read but dropped, so the program does not stall on a full pipe.
        result.output.append(
            buf, std::min(static_cast<size_t>(n), r.keep_output - result.output.size()));
      }
    }
  }
  result.input_taken = rest.empty();
}

// Waits for the program until the deadline, then kills it; a signal that
// interrupts a wait never leaves it unreaped.
void wait_for(pid_t pid, const Deadline& deadline, RunResult& result) {
  int status = 0;
  for (;;) {
    // Checked before the deadline, so a program that has already exited counts as in time even
    // when no time is left.
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) return;
    if (deadline.left_ms() == 0) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return;
    }
    const timespec pause{0, 5'000'000};
    ::nanosleep(&pause, nullptr);
  }
  // A program ended by a signal of its own also gets here; its exit_code stays -1, so ok() is
  // false.
  result.in_time = true;
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
}

}  // namespace

RunResult run_with_deadline(const RunRequest& request) {
  RunResult result;
  if (request.argv.empty()) return result;
  const Deadline deadline(request.timeout_ms);
  Channels ch;
  if (!ch.open(request)) return result;
  const pid_t pid = spawn(request, ch);
  ch.close_childs();
  if (pid < 0) return result;
  result.started = true;
  exchange(request, ch, deadline, result);
  // Still open only if the exchange stopped early. Closing before the wait lets a program blocked
  // on either channel see the other end gone instead of hanging until it is killed.
  Channels::close_fd(ch.input[0]);
  Channels::close_fd(ch.output[0]);
  wait_for(pid, deadline, result);
  return result;
}

}  // namespace parcelo
