#include "labels/system_devices.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <optional>

#include "process/run.h"
#include "records/text.h"

namespace parcelo {
namespace {

constexpr const char* kNoPrinter = "PRINTER NOT AVAILABLE";
constexpr const char* kWriteFailed = "WRITE TO PRINTER FAILED";

// "LPT2" -> 2 for prefix "LPT" and ports 1..max; 0 when it is not one.
int port_number(const std::string& upper, std::string_view prefix, int max) {
  if (upper.size() != prefix.size() + 1 || upper.compare(0, prefix.size(), prefix) != 0) return 0;
  const int n = upper.back() - '0';
  return n >= 1 && n <= max ? n : 0;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

class NulDevice : public OutputDevice {
 public:
  Status write(std::string_view) override { return Status(); }
  Status finish() override { return Status(); }
};

// A file or character device. A terminal line (a serial port) is put into
// raw mode while open so that control bytes pass untranslated.
class FdDevice : public OutputDevice {
 public:
  explicit FdDevice(int fd) : fd_(fd) {
    struct stat st;
    termios t;
    if (::fstat(fd_, &st) == 0 && S_ISCHR(st.st_mode) && ::tcgetattr(fd_, &t) == 0) {
      saved_ = t;
      ::cfmakeraw(&t);
      t.c_cflag |= CLOCAL;
      ::tcsetattr(fd_, TCSANOW, &t);
    }
    // Opened without blocking so that a port without carrier still opens
    // and a pipe nobody reads fails instead of freezing the program;
    // writes wait as usual.
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
  }
  ~FdDevice() override {
    finish().ignore();  // a caller who wants to know finishes first
  }
  FdDevice(const FdDevice&) = delete;
  FdDevice& operator=(const FdDevice&) = delete;

  Status write(std::string_view bytes) override {
    if (fd_ < 0) return Status::failed(kWriteFailed);
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Status::failed(kWriteFailed);
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return Status();
  }

  Status finish() override {
    if (fd_ < 0) return Status();
    if (saved_) {
      ::tcdrain(fd_);
      ::tcsetattr(fd_, TCSANOW, &*saved_);
    }
    const int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0 && errno != EINTR) return Status::failed("DEVICE WRITE FAILED");
    return Status();
  }

 private:
  int fd_;
  std::optional<termios> saved_;
};

// One spooler job: the bytes are held until finish() hands them to lp.
class SpoolerJob : public OutputDevice {
 public:
  SpoolerJob(std::string lp, int timeout_ms) : lp_(std::move(lp)), timeout_ms_(timeout_ms) {}

  Status write(std::string_view bytes) override {
    bytes_.append(bytes);
    return Status();
  }

  Status finish() override {
    if (finished_) return Status();
    finished_ = true;
    if (bytes_.empty() || submit()) return Status();
    return Status::failed(kNoPrinter);
  }

 private:
  bool submit() {
    RunRequest lp;
    lp.argv = {lp_, "-s", "-o", "raw"};
    lp.input = std::move(bytes_);
    lp.timeout_ms = timeout_ms_;
    return run_with_deadline(lp).ok();
  }

  std::string lp_;
  int timeout_ms_;
  std::string bytes_;
  bool finished_ = false;
};

int open_retrying(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

constexpr const char* kCannotOpen = "DEVICE CANNOT BE OPENED";

Status open_error(int err) {
  return Status::failed(err == ENOENT ? "DEVICE NOT FOUND" : kCannotOpen);
}

// A printer port: only a character device (a node replaced by a file or a
// pipe is not a printer).
Status open_port(const std::string& path, std::unique_ptr<OutputDevice>& out) {
  const int fd = open_retrying(path, 0);
  if (fd < 0) return open_error(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
    ::close(fd);
    return Status::failed(kCannotOpen);
  }
  out = std::make_unique<FdDevice>(fd);
  return Status();
}

// A label file in the data directory. Anyone who may create a file there
// could plant a link to a file elsewhere, so the name's own entry is never
// followed, and nothing is emptied before it is known to be a regular file
// (a pipe or a device could not be emptied, and opening one for writing is
// not harmless). A hard link is the same: a second name of a file that may
// be anywhere, so a label file has exactly one name.
Status open_file(const std::string& name, bool append, std::unique_ptr<OutputDevice>& out) {
  const int fd = open_retrying(name, O_NOFOLLOW | (append ? O_APPEND : O_CREAT));
  if (fd < 0) return open_error(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
      (!append && ::ftruncate(fd, 0) != 0)) {
    ::close(fd);
    return Status::failed(kCannotOpen);
  }
  out = std::make_unique<FdDevice>(fd);
  return Status();
}

}  // namespace

SystemDevices::SystemDevices(std::string lp, int lp_timeout_ms, std::string dev_dir)
    : lp_(std::move(lp)), lp_timeout_ms_(lp_timeout_ms), dev_dir_(std::move(dev_dir)) {}

Status SystemDevices::open(std::string_view name, bool append, std::unique_ptr<OutputDevice>& out) {
  out.reset();
  const std::string upper = parcelo::upper(trim(name));
  if (upper == "NUL") {
    out = std::make_unique<NulDevice>();
    return Status();
  }
  if (names_standard_printer(name)) return standard_printer(out);
  if (const int n = port_number(upper, "LPT", 3)) {
    const std::string index(1, static_cast<char>('0' + n - 1));
    for (const std::string& path : {dev_dir_ + "/usb/lp" + index, dev_dir_ + "/lp" + index}) {
      if (exists(path)) return open_port(path, out);
    }
    return Status::failed("NO PRINTER PORT " + upper);
  }
  if (const int n = port_number(upper, "COM", 4)) {
    return open_port(dev_dir_ + "/ttyS" + std::to_string(n - 1), out);
  }

  const std::string file = trim(name);
  bool allowed = !file.empty() && file.front() != '.';
  for (const char c : file) {
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) allowed = false;
  }
  if (!allowed) return Status::failed("INVALID DEVICE NAME");
  return open_file(file, append, out);
}

Status SystemDevices::standard_printer(std::unique_ptr<OutputDevice>& out) {
  out = std::make_unique<SpoolerJob>(lp_, lp_timeout_ms_);
  return Status();
}

}  // namespace parcelo
