#include "recipients/internal/input_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace parcelo::recipients {
namespace {}  // namespace

InputFile::~InputFile() {
  if (fd_ >= 0) close(fd_);
}

Status InputFile::open(const std::string& path) {
  struct stat st {};
  if (path == "-") {
    if (fstat(STDIN_FILENO, &st) != 0)
      return Status::failed("standard input: " + io_error_text(errno));
    if (isatty(STDIN_FILENO))
      return Status::failed("standard input is a terminal: name the file, or redirect it with <");
    if (!S_ISREG(st.st_mode)) return copy_stdin();
    fd_ = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  } else {
    // Without waiting: a FIFO nobody writes to, or a device, would block
    // the open itself before the type check below.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }
  const std::string shown = path == "-" ? "standard input" : path;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return Status::failed(shown + ": " + io_error_text(errno));
  if (!S_ISREG(st.st_mode)) return Status::failed(shown + ": not a file");
  const int flags = fcntl(fd_, F_GETFL);
  if (flags < 0 || fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return Status::failed(shown + ": " + io_error_text(errno));
  size_ = st.st_size;
  id_ = {st.st_dev, st.st_ino};
  return {};
}

Status InputFile::copy_stdin() {
  // Unnamed, so that nothing of it outlives the import; in the data
  // directory rather than in memory, for files of any size.
  fd_ = ::open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ < 0) fd_ = memfd_create("parcelo-import", MFD_CLOEXEC);
  if (fd_ < 0) return Status::failed("standard input: " + io_error_text(errno));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::failed("standard input: " + io_error_text(errno));
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(fd_, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return Status::failed("standard input: " + io_error_text(errno));
      done += w;
    }
    size_ += n;
  }
  return {};
}

}  // namespace parcelo::recipients
