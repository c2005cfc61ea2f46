// Another station as a real process: a forked child that runs a body with
// its own DataFile objects and talks to the test through two pipes.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

namespace parcelo::testing {

class ChildStation {
 public:
  // `body(in, out)` runs in the child; its result is the exit status. Fork
  // before the parent opens a batch or any other write transaction.
  explicit ChildStation(const std::function<int(int in, int out)>& body) {
    int down[2], up[2];
    if (pipe(down) != 0 || pipe(up) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(down[1]);
      close(up[0]);
      _exit(body(down[0], up[1]));
    }
    close(down[0]);
    close(up[1]);
    to_ = down[1];
    from_ = up[0];
  }
  ~ChildStation() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(to_);
    close(from_);
  }
  ChildStation(const ChildStation&) = delete;
  ChildStation& operator=(const ChildStation&) = delete;

  pid_t pid() const { return pid_; }
  void send(char c) const { EXPECT_EQ(write(to_, &c, 1), 1); }
  // The next byte from the child; -1 when none came in time (or EOF).
  int receive(std::chrono::milliseconds within = std::chrono::seconds(30)) const {
    pollfd p{from_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(within.count())) <= 0) return -1;
    char c;
    return read(from_, &c, 1) == 1 ? static_cast<unsigned char>(c) : -1;
  }
  // Bytes up to the next newline (without it).
  std::string line(std::chrono::milliseconds within = std::chrono::seconds(30)) const {
    std::string s;
    for (int c; (c = receive(within)) != -1 && c != '\n';) s += static_cast<char>(c);
    return s;
  }
  void kill_now() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  int wait_exit() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // For the child's body.
  static void say(int fd, const std::string& s) {
    if (write(fd, s.data(), s.size()) != static_cast<ssize_t>(s.size())) _exit(120);
  }
  static char hear(int fd) {
    char c = 0;
    return read(fd, &c, 1) == 1 ? c : 0;
  }
  // Whether the test has sent a byte (left to be heard), looking for a moment.
  static bool told(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 50) > 0;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

}  // namespace parcelo::testing
