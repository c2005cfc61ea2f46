// A label printed to "PRN" through a real print spooler: a private cupsd
// with a raw default queue whose device is a socket this test listens on.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "forms/program.h"
#include "labels/label_data.h"
#include "labels/labels.h"
#include "labels/system_devices.h"
#include "support/carriers.h"
#include "support/expect_ok.h"
#include "support/headless_fixture.h"

// Prints one label through the system's print spooler and compares what arrives at the far end
// with a golden file. Capture listens on a loopback port, Spooler starts a private cupsd whose
// default queue points at that port, and fed_label then prints to it. The order matters: the port
// must be known before the queue is made, and the queue must exist before printing. Spooler::start
// changes this process's environment so that the commands it spawns find the private daemon. If no
// spooler can be set up, the test is skipped with the reason.
extern char** environ;

namespace parcelo::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Searches fixed directories, not PATH, which often lacks the sbin ones for ordinary users.
// Returns an empty string when nothing executable is found.
std::string find_program(const std::string& name) {
  for (const char* dir :
       {"/usr/sbin", "/usr/bin", "/sbin", "/bin", "/usr/local/sbin", "/usr/local/bin"}) {
    const fs::path p = fs::path(dir) / name;
    if (access(p.c_str(), X_OK) == 0) return p.string();
  }
  return "";
}

// args[0] must be a full path, because posix_spawn does not search PATH. Returns -1 if the start
// fails; otherwise the caller has to wait for the child.
pid_t spawn(const std::vector<std::string>& args, const fs::path& log) {
  std::vector<char*> argv;
  // argv needs writable char pointers, and these point into copy, which therefore has to outlive
  // the posix_spawn call.
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // File actions run in order, so standard error joins the log only because descriptor 1 was
  // opened on it first.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// Waits for `pid` until the deadline; kills it when it is passed. The exit
// status, or -1 when it had to be killed.
int wait_for(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Collects the killed child so that it does not stay behind as a zombie.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool can_connect(const fs::path& sock) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  snprintf(a.sun_path, sizeof a.sun_path, "%s", sock.c_str());
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// The printer: one connection on 127.0.0.1, read to its end.
class Capture {
 public:
  Capture() {
    // The address leaves the port at 0, so the kernel picks a free one and getsockname reads it
    // back. On failure port_ stays 0, which the test checks.
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd_, 1) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
  }
  ~Capture() { close(fd_); }
  int port() const { return port_; }

  // The bytes of the first job to arrive before the deadline.
  std::string job(std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    auto left = [&] {
      // All polls share one deadline. The remainder is held at 0 or above because poll takes a
      // negative timeout as "wait forever".
      return static_cast<int>(std::max<int64_t>(
          0,
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    };
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, left()) <= 0) return "(no job arrived)";
    const int c = accept(fd_, nullptr, nullptr);
    std::string bytes;
    for (;;) {
      pollfd q{c, POLLIN, 0};
      if (poll(&q, 1, left()) <= 0) break;
      char buf[4096];
      const ssize_t n = read(c, buf, sizeof buf);
      // The sender closing the connection marks the end of the job.
      if (n <= 0) break;
      bytes.append(buf, static_cast<size_t>(n));
    }
    close(c);
    return bytes;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A cupsd of its own in `root`, stopped with the object.
class Spooler {
 public:
  explicit Spooler(const fs::path& root) : root_(root) {}
  ~Spooler() {
    // pid_ is -1 until a daemon has started, and kill(-1, ...) would signal every process this
    // user may signal, which for root is nearly the whole system.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      wait_for(pid_, std::chrono::seconds(10));
    }
    unsetenv("CUPS_SERVER");
  }

  // Empty when the spooler runs with a raw default queue to 127.0.0.1:port.
  std::string start(int port) {
    const std::string cupsd = find_program("cupsd");
    const std::string lpadmin = find_program("lpadmin");
    if (cupsd.empty() || lpadmin.empty() || find_program("lp").empty()) {
      return "the cups, cups-client and cups-bsd packages are not installed";
    }
    if (geteuid() != 0) return "a private cupsd needs root";
    for (const char* d : {"conf", "spool", "spool/tmp", "cache", "state", "log"}) {
      fs::create_directories(root_ / d);
    }
    // The spooler's own user must reach the spool.
    for (fs::path d = root_; d != d.parent_path() && d != fs::temp_directory_path();
         d = d.parent_path()) {
      // Opens root_ and its parents up to, but not including, the temporary directory: for
      // /tmp/x/cups that is /tmp/x/cups and /tmp/x. The daemon's jobs run as lp, which could not
      // pass through a private directory.
      chmod(d.c_str(), 0755);
    }
    const fs::path sock = root_ / "cups.sock";
    write_file(root_ / "conf/cupsd.conf",
               "Listen " + sock.string() +
                   "\nLogLevel warn\nWebInterface No\nBrowsing No\nDefaultAuthType "
                   "None\n"
                   "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                   "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
                   "<Policy default>\n  <Limit All>\n    Order deny,allow\n  "
                   "</Limit>\n</Policy>\n");
    const std::string r = root_.string();
    write_file(root_ / "conf/cups-files.conf",
               "ServerRoot " + r + "/conf\nRequestRoot " + r + "/spool\nTempDir " + r +
                   "/spool/tmp\nCacheDir " + r + "/cache\nStateDir " + r + "/state\nErrorLog " + r +
                   "/log/error_log\nAccessLog " + r + "/log/access_log\nPageLog " + r +
                   "/log/page_log\nSystemGroup root\nUser lp\nGroup lp\n");
    const fs::path log = root_ / "log/cupsd.out";
    // -f keeps cupsd in the foreground, so pid_ is the daemon itself and the destructor can stop
    // it.
    pid_ =
        spawn({cupsd, "-f", "-c", r + "/conf/cupsd.conf", "-s", r + "/conf/cups-files.conf"}, log);
    if (pid_ < 0) return "cupsd could not be started";
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!can_connect(sock)) {
      // A nonzero waitpid result means the daemon is no longer running, so the loop gives up at
      // once instead of using up the 20 seconds.
      if (Clock::now() > deadline || waitpid(pid_, nullptr, WNOHANG) != 0) {
        return "cupsd did not come up: " + read_file(log) + read_file(root_ / "log/error_log");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    setenv("CUPS_SERVER", sock.c_str(), 1);
    // LPDEST and PRINTER take precedence over the default queue and could send the label
    // elsewhere.
    unsetenv("LPDEST");
    unsetenv("PRINTER");
    const std::string uri = "socket://127.0.0.1:" + std::to_string(port);
    // The queue must exist before -d can make it the default. After -p, -E enables the queue and
    // lets it accept jobs; before -p it would ask for encryption instead.
    for (const std::vector<std::string>& cmd :
         {std::vector<std::string>{lpadmin, "-p", "test", "-E", "-v", uri},
          std::vector<std::string>{lpadmin, "-d", "test"}}) {
      const pid_t pid = spawn(cmd, log);
      if (pid < 0 || wait_for(pid, std::chrono::seconds(20)) != 0) {
        return "lpadmin could not set up the queue: " + read_file(log);
      }
    }
    return "";
  }

 private:
  fs::path root_;
  pid_t pid_ = -1;
};

TEST(Spooler, LabelToPrnReachesThePrinterByteForByte) {
  TempDir dir;
  Capture printer;
  ASSERT_NE(printer.port(), 0);
  Spooler spooler(dir / "cups");
  if (const std::string why = spooler.start(printer.port()); !why.empty()) {
    GTEST_SKIP() << "no print spooler: " << why;
  }

  HeadlessScreen hs;
  SystemDevices devices;
  Program p(hs.scr, devices, dir.data());
  EXPECT_OK(fed_file(p).create());
  Status st = fed_file(p).share();
  ASSERT_EQ(st.number(), 0) << st.text();
  fill_fed_sender(fed_record(p));
  // One sender record makes one label, so a single job is expected.
  st = fed_file(p).add();
  ASSERT_EQ(st.number(), 0) << st.text();
  fill_ctl(p.ctl, "prn");
  fill_recipient(p.rec);
  p.print_date = label_date();

  // A stop prompt would wait for a key the script does not have.
  ASSERT_EQ(hs.run([&] { fed_label(p); }), Ended::kReturned) << hs.dump();
  // The spooler delivers on its own time, so the job may arrive after fed_label has returned. The
  // listening socket holds the connection until job accepts it.
  EXPECT_EQ(printer.job(std::chrono::seconds(60)), golden("fed_shown.bin"));
  // The device was given as "prn" in lower case; neither spelling may end up as an ordinary file.
  EXPECT_FALSE(fs::exists(dir / "prn"));
  EXPECT_FALSE(fs::exists(dir / "PRN"));
}

}  // namespace
}  // namespace parcelo::testing
