/*
 * Drives a private tmux server as a test's terminal. run() forks and execs one tmux client and
 * returns what it printed, and the session's other calls reach the server through it with the same
 * socket name. start() must come first, as it creates the server and pane that the rest address.
 * Keys go in through send-keys, and the waits poll screen captures or formats until a deadline.
 * The command's end is learnt from a status file that the pane's shell writes, not from tmux.
 */
#include "support/tmux.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

namespace parcelo::testing {
namespace {

constexpr char kSession[] = "pc";

// Runs tmux with `args`, its output read back; no shell in between.
std::string run(const std::vector<std::string>& args, int* status) {
  int out[2];
  // O_CLOEXEC leaves the exec'd program only the copy on its standard output. A tmux server left
  // running in the background could otherwise hold the write end open, and the read loop below
  // would never see end of file.
  if (pipe2(out, O_CLOEXEC) != 0) {
    if (status) *status = -1;
    return {};
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, STDIN_FILENO);
      dup2(devnull, STDERR_FILENO);
    }
    // These changes are made in the child only, so the test's own environment stays as it was.
    // TMUX is set when the tests themselves run inside a tmux pane.
    setenv("LC_ALL", "C.UTF-8", 1);
    unsetenv("TMUX");
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent; 127 is the shell's status for a command not found.
    _exit(127);
  }
  // The parent's own write end must go too, or read would never return 0.
  close(out[1]);
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  int st = 0;
  // Waiting comes after the reading, since a child with more output than the pipe holds would
  // block until it is read. After a failed fork there is nothing to wait for.
  while (pid > 0 && waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  // -1 stands for a failed fork or a child ended by a signal.
  if (status) *status = pid > 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return text;
}

// The process id separates test processes running at once, the counter separates sessions within
// one, and the clock's low 24 bits help when a process id comes round again.
std::string unique_socket() {
  static std::atomic<int> counter{0};
  std::ostringstream s;
  s << "parcelo-test-" << getpid() << "-" << counter++ << "-" << std::hex
    << (std::chrono::steady_clock::now().time_since_epoch().count() & 0xFFFFFF);
  return s.str();
}

}  // namespace

// The status file's name is built from socket_, so socket_ must stay declared before status_file_
// in the class.
TmuxSession::TmuxSession()
    : socket_(unique_socket()),
      status_file_(std::filesystem::temp_directory_path() / (socket_ + ".status")) {}

// Builds one tmux call of several commands, with ";" as an argument of its own between them. The
// options are set before new-session so that the pane starts under them, and /dev/null as the
// configuration keeps the user's settings out.
Status TmuxSession::start(const std::string& command, const std::filesystem::path& dir,
                          const Env& env, int cols, int rows) {
  std::vector<std::string> args = {"tmux", "-u",        "-L",           socket_,
                                   "-f",   "/dev/null", "start-server", ";"};
  for (const std::vector<std::string>& opt :
       {std::vector<std::string>{"set", "-g", "default-terminal", "tmux-256color"},
        {"set", "-g", "default-shell", "/bin/sh"},
        {"set", "-g", "escape-time", "10"},
        {"set", "-g", "remain-on-exit", "on"},
        {"set", "-g", "history-limit", "0"},
        {"set", "-g", "status", "off"},
        {"set", "-s", "extended-keys", "on"},
        {"set", "-as", "terminal-features", "xterm*:extkeys"}}) {
    args.insert(args.end(), opt.begin(), opt.end());
    args.push_back(";");
  }
  args.insert(args.end(), {"new-session", "-d", "-s", kSession, "-x", std::to_string(cols), "-y",
                           std::to_string(rows), "-c", dir.string(), "-e", "LANG=C.UTF-8", "-e",
                           "LC_ALL=C.UTF-8"});
  for (const auto& [k, v] : env) args.insert(args.end(), {"-e", k + "=" + v});
  // tmux can mark a pane dead without ever collecting its status, so the
  // pane's shell writes the status down itself. Then it stays: once the
  // pane's last process has ended, tmux may close the terminal before it
  // has read what the command wrote last (the screen given back, a summary).
  args.push_back("{ " + command + "\n}; echo $? > '" + status_file_.string() + ".new' && mv '" +
                 status_file_.string() + ".new' '" + status_file_.string() +
                 "'; exec sleep infinity");
  // Zero says only that tmux took the commands; how the command itself ended comes from
  // exit_status().
  int status = 0;
  run(args, &status);
  if (status == 0) return Status();
  return Status::failed("tmux did not start (status " + std::to_string(status) + ")");
}

// The server goes first, so that its shell is not left writing the files being removed. The
// error_code overload keeps a failed removal from throwing out of the destructor.
TmuxSession::~TmuxSession() {
  tmux({"kill-server"});
  std::error_code ec;
  std::filesystem::remove(status_file_, ec);
  std::filesystem::remove(status_file_.string() + ".new", ec);
}

// The exit status is discarded, so a failed command shows only in its output, usually empty.
std::string TmuxSession::tmux(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"tmux", "-u", "-L", socket_};
  all.insert(all.end(), args.begin(), args.end());
  return run(all, nullptr);
}

void TmuxSession::send_keys(const std::vector<std::string>& keys) {
  std::vector<std::string> args = {"send-keys", "-t", kSession};
  args.insert(args.end(), keys.begin(), keys.end());
  tmux(args);
}

void TmuxSession::send_hex(std::string_view bytes) {
  std::vector<std::string> args = {"send-keys", "-t", kSession, "-H"};
  char hex[3];
  // The unsigned type matters: 0xC3 as a negative char would widen to ffffffc3 and be cut to "ff"
  // by the three-byte buffer.
  for (unsigned char b : bytes) {
    snprintf(hex, sizeof hex, "%02x", b);
    args.push_back(hex);
  }
  tmux(args);
}

// Without -l, a text such as "Enter" would be pressed as that key.
void TmuxSession::send_text(std::string_view text) {
  tmux({"send-keys", "-t", kSession, "-l", std::string(text)});
}

std::string TmuxSession::capture() {
  return tmux({"capture-pane", "-p", "-t", kSession});
}

std::string TmuxSession::capture_escapes() {
  return tmux({"capture-pane", "-p", "-e", "-t", kSession});
}

std::string TmuxSession::row(int row) {
  std::istringstream in(capture());
  std::string line;
  // A row of 0 or less matches nothing and gives the empty string, like one past the end.
  for (int i = 1; std::getline(in, line); ++i)
    if (i == row) return line;
  return {};
}

::testing::AssertionResult TmuxSession::wait_for(
    const std::function<bool(const std::string&)>& pred, std::chrono::milliseconds deadline,
    std::string_view what) {
  auto end = std::chrono::steady_clock::now() + deadline;
  std::string last;
  for (;;) {
    last = capture();
    if (pred(last)) return ::testing::AssertionSuccess();
    // Checked after the predicate, so the screen is looked at once even with a deadline of zero.
    if (std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ::testing::AssertionFailure() << "timed out waiting for " << what << "; the screen was:\n"
                                       << last;
}

::testing::AssertionResult TmuxSession::wait_for(std::string_view text,
                                                 std::chrono::milliseconds deadline) {
  // Rows are joined by newlines in the capture, so a text that wraps onto the next row is not
  // found.
  std::string want(text);
  return wait_for([&](const std::string& s) { return s.find(want) != std::string::npos; }, deadline,
                  "\"" + want + "\"");
}

std::string TmuxSession::format(const std::string& fmt) {
  std::string s = tmux({"display-message", "-p", "-t", kSession, fmt});
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

::testing::AssertionResult TmuxSession::wait_for_format(const std::string& fmt,
                                                        const std::string& want,
                                                        std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  std::string last;
  for (;;) {
    last = format(fmt);
    if (last == want) return ::testing::AssertionSuccess();
    if (std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ::testing::AssertionFailure()
         << fmt << " read \"" << last << "\", not \"" << want << "\"; the screen was:\n"
         << capture();
}

// The shell writes the number under another name and renames it, so a reader finds either no file,
// which gives -1, or the whole number.
int TmuxSession::exit_status() {
  std::ifstream in(status_file_);
  int status = -1;
  if (!(in >> status)) return -1;
  return status;
}

// Gives 0 when tmux returns no number.
int TmuxSession::pane_pid() {
  return atoi(format("#{pane_pid}").c_str());
}

::testing::AssertionResult TmuxSession::wait_for_exit(std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (exit_status() < 0) {
    if (std::chrono::steady_clock::now() >= end)
      return ::testing::AssertionFailure() << "the program did not end; the screen was:\n"
                                           << capture();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ::testing::AssertionSuccess();
}

void TmuxSession::resize(int cols, int rows) {
  tmux({"resize-window", "-t", kSession, "-x", std::to_string(cols), "-y", std::to_string(rows)});
}

}  // namespace parcelo::testing
