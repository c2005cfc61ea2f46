#include "recipients/internal/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "records/carrier.h"
#include "records/layout.h"

namespace parcelo::recipients {
namespace {

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool reserved(std::string_view name) {
  std::vector<const FileDef*> files;
  for (const Carrier* c : carriers()) files.push_back(&c->sender_file);
  files.insert(files.end(), {&fed_to_file(), &fed_ctl_file(), &color_file()});
  for (const FileDef* f : files) {
    if (iequal(name, f->dos_name)) return true;
    // SQLite's journal beside a data file.
    if (iequal(name, std::string(f->dos_name) + "-journal")) return true;
  }
  return iequal(name, "Parcel01.hlp");
}

}  // namespace

OutputFile::~OutputFile() {
  discard();
}

bool OutputFile::open(const std::string& path, std::string& error) {
  discard();
  buf_.clear();
  errno_ = 0;
  if (path.empty() || path == "-") {
    stdout_ = true;
    return true;
  }
  stdout_ = false;
  if (path[0] == '/') {
    error = path + ": only files inside the data directory can be written (or use standard output)";
    return false;
  }
  std::vector<std::string> parts;
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part == "..") {
      error = path + ": only files inside the data directory can be written (no \"..\")";
      return false;
    }
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  if (parts.empty() || path.back() == '/') {
    error = path + ": not a file name";
    return false;
  }
  if (reserved(parts.back())) {
    error = path + ": a data file of Parcelo's, never overwritten";
    return false;
  }
  dir_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (size_t i = 0; dir_ >= 0 && i + 1 < parts.size(); ++i) {
    const int next =
        openat(dir_, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int e = errno;
    close(dir_);
    dir_ = next;
    if (dir_ < 0) {
      error = path + ": " + parts[i] +
              (e == ELOOP || e == ENOTDIR ? " is not a folder (links are not followed)"
                                          : ": " + std::string(std::strerror(e)));
      return false;
    }
  }
  if (dir_ < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  name_ = parts.back();
  struct stat st {};
  if (fstatat(dir_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
    error = path + ": is a folder";
    discard();
    return false;
  }
  static std::atomic<int> serial{0};
  temp_ = "." + name_ + ".part-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
  fd_ = openat(dir_, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    error = path + ": " + std::strerror(errno);
    temp_.clear();
    discard();
    return false;
  }
  return true;
}

bool OutputFile::flush() {
  const int fd = stdout_ ? STDOUT_FILENO : fd_;
  size_t done = 0;
  while (errno_ == 0 && done < buf_.size()) {
    const ssize_t n = ::write(fd, buf_.data() + done, buf_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) errno_ = errno;
    if (n > 0) done += static_cast<size_t>(n);
  }
  buf_.clear();
  return errno_ == 0;
}

bool OutputFile::write(std::string_view bytes) {
  if (errno_ != 0) return false;
  buf_.append(bytes);
  return buf_.size() < (256 << 10) || flush();
}

bool OutputFile::commit(std::string& error) {
  flush();
  if (stdout_) {
    if (errno_ != 0) error = std::string("standard output: ") + std::strerror(errno_);
    return errno_ == 0;
  }
  if (fd_ < 0) {
    error = "no file open";
    return false;
  }
  if (errno_ == 0 && close(fd_) != 0) errno_ = errno;
  fd_ = -1;
  if (errno_ == 0 && renameat(dir_, temp_.c_str(), dir_, name_.c_str()) != 0) errno_ = errno;
  if (errno_ != 0) {
    error = name_ + ": " + std::strerror(errno_);
    discard();
    return false;
  }
  temp_.clear();
  discard();
  return true;
}

void OutputFile::discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (dir_ >= 0 && !temp_.empty()) unlinkat(dir_, temp_.c_str(), 0);
  temp_.clear();
  if (dir_ >= 0) close(dir_);
  dir_ = -1;
}

}  // namespace parcelo::recipients
