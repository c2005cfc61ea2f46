/*
 * Writes a file so that its target name changes only by a rename at the end. open() walks the path
 * folder by folder, keeps the last one as dir_, refuses targets that must survive and starts a
 * temporary; write() gathers bytes for flush(); commit() syncs, links an unnamed file and renames;
 * discard() clears up what is left, also after a successful commit. The first write error stays in
 * errno_ and fails later writes and the commit until the next open(). A global table of slots lets
 * the signal handler find hidden names without touching an OutputFile.
 */
#include "recipients/internal/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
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

const std::vector<std::string>& own_files() {
  static const std::vector<std::string> names = [] {
    std::vector<const FileDef*> files;
    for (const Carrier* c : carriers()) files.push_back(&c->sender_file);
    files.insert(files.end(), {&fed_to_file(), &fed_ctl_file(), &color_file()});
    std::vector<std::string> n;
    for (const FileDef* f : files) {
      n.emplace_back(f->dos_name);
      n.push_back(std::string(f->dos_name) + "-journal");  // SQLite's journal beside it
    }
    n.push_back("Parcel01.hlp");
    return n;
  }();
  return names;
}

// Case does not matter, so "parcel01.HLP" is refused as well.
bool reserved(std::string_view name) {
  for (const std::string& own : own_files())
    if (iequal(name, own)) return true;
  return false;
}

// The data files of the directory, under whatever name a link gives them.
bool is_data_file(const FileId& id) {
  for (const std::string& own : own_files()) {
    struct stat st {};
    // Once for the name itself and once for what it leads to: where a data file is a link, both
    // the link and its target count.
    for (int flags : {AT_SYMLINK_NOFOLLOW, 0})
      if (fstatat(AT_FDCWD, own.c_str(), &st, flags) == 0 && FileId{st.st_dev, st.st_ino} == id)
        return true;
  }
  return false;
}

// Hidden names of unfinished files, for remove_temporary_outputs(): fixed
// slots a signal handler may read at any moment.
struct TempSlot {
  // -1 marks a free slot. Otherwise it is the folder's descriptor, borrowed from the OutputFile,
  // so the slot has to be freed before that is closed.
  std::atomic<int> dir{-1};
  char name[NAME_MAX + 1] = {};
};
constexpr int kSlots = 8;
TempSlot g_slots[kSlots];

int take_slot(int dir, const std::string& name) {
  if (name.size() > NAME_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    if (g_slots[i].dir.load() != -1) continue;
    std::memcpy(g_slots[i].name, name.c_str(), name.size() + 1);
    // Stored after the name: a handler running in between sees -1 and skips the slot instead of
    // reading half a name.
    g_slots[i].dir.store(dir);
    return i;
  }
  return -1;
}

void free_slot(int& slot) {
  if (slot >= 0) g_slots[slot].dir.store(-1);
  slot = -1;
}

}  // namespace

void remove_temporary_outputs() {
  for (TempSlot& s : g_slots) {
    // The exchange empties the slot in one step, so a second call does not remove the name again.
    const int dir = s.dir.exchange(-1);
    if (dir >= 0) unlinkat(dir, s.name, 0);
  }
}

namespace {
volatile std::sig_atomic_t* g_soft_stop = nullptr;

void on_end_signal(int sig) {
  if (g_soft_stop && !*g_soft_stop) {
    *g_soft_stop = 1;
    return;
  }
  remove_temporary_outputs();
  // The signal is blocked while its handler runs, so the raised one takes effect on return, and
  // the parent sees which signal ended the program.
  signal(sig, SIG_DFL);
  raise(sig);
}
}  // namespace

void handle_end_signals(volatile std::sig_atomic_t* soft_stop) {
  // Set before the handlers are installed, because they read it. The flag has to outlive them.
  g_soft_stop = soft_stop;
  struct sigaction sa {};
  sa.sa_handler = on_end_signal;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  signal(SIGXFSZ, SIG_IGN);
}

std::string io_error_text(int error) {
  // A file-size limit refuses a write as a full disk does.
  if (error == ENOSPC || error == EFBIG || error == EDQUOT) return "DISK FULL";
  return std::strerror(error);
}

OutputFile::~OutputFile() {
  discard();
}

Status OutputFile::failure(int error) const {
  return Status::failed((stdout_ ? "standard output" : name_) + ": " + io_error_text(error));
}

Status OutputFile::open(const std::string& path, const std::vector<FileId>& reads) {
  discard();
  buf_.clear();
  errno_ = 0;
  if (path.empty() || path == "-") {
    stdout_ = true;
    return {};
  }
  stdout_ = false;
  if (path[0] == '/')
    return Status::failed(
        path + ": only files inside the data directory can be written (or use standard output)");
  std::vector<std::string> parts;
  // Empty parts and "." fall away: "out//./a.csv" gives "out" and "a.csv".
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part == "..")
      return Status::failed(path +
                            ": only files inside the data directory can be written (no \"..\")");
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  if (parts.empty() || path.back() == '/') return Status::failed(path + ": not a file name");
  if (reserved(parts.back()))
    return Status::failed(path + ": a data file of Parcelo's, never overwritten");
  dir_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Each folder is opened from the descriptor of the one before, with O_NOFOLLOW, so a link on the
  // way fails here and later calls stay in the folder that was reached.
  for (size_t i = 0; dir_ >= 0 && i + 1 < parts.size(); ++i) {
    const int next =
        openat(dir_, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Saved at once, because close() may change errno.
    const int e = errno;
    close(dir_);
    dir_ = next;
    if (dir_ < 0)
      return Status::failed(path + ": " + parts[i] +
                            (e == ELOOP || e == ENOTDIR
                                 ? " is not a folder (links are not followed)"
                                 : ": " + std::string(std::strerror(e))));
  }
  if (dir_ < 0) return Status::failed(path + ": " + std::strerror(errno));
  name_ = parts.back();
  struct stat st {};
  // A link at the target is judged as itself, since renameat() would replace the link and not what
  // it points to. A name not there yet has nothing to refuse.
  if (fstatat(dir_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    Status refused;
    const FileId id{st.st_dev, st.st_ino};
    if (S_ISDIR(st.st_mode)) {
      refused = Status::failed(path + ": is a folder");
    } else if (is_data_file(id)) {
      refused = Status::failed(
          path + ": a data file of Parcelo's (under another name), never overwritten");
    } else {
      for (const FileId& r : reads)
        if (r == id)
          refused = Status::failed(path + ": the file this run reads, never overwritten");
    }
    if (!refused.ok()) {
      discard();
      return refused;
    }
  }
  const Status made = make_temporary(path);
  if (!made.ok()) discard();
  return made;
}

Status OutputFile::make_temporary(const std::string& path) {
  // Unnamed while it is written: whatever ends the program, even a kill,
  // leaves no partial copy behind.
  fd_ = openat(dir_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  unnamed_ = fd_ >= 0;
  static std::atomic<int> serial{0};
  // An unnamed file needs this name too, for commit(). Process number and serial keep names apart,
  // as in ".a.csv.part-1234-0".
  temp_ = "." + name_ + ".part-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
  if (unnamed_) return {};
  // The slot is taken before the file is created, so a signal in between cannot miss it.
  slot_ = take_slot(dir_, temp_);
  fd_ = openat(dir_, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    const int e = errno;
    free_slot(slot_);
    temp_.clear();
    return Status::failed(path + ": " + std::strerror(e));
  }
  return {};
}

Status OutputFile::flush() {
  const int fd = stdout_ ? STDOUT_FILENO : fd_;
  size_t done = 0;
  // write() may take only a part, so the loop goes on from `done`.
  while (errno_ == 0 && done < buf_.size()) {
    const ssize_t n = ::write(fd, buf_.data() + done, buf_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) errno_ = errno;
    if (n > 0) done += static_cast<size_t>(n);
  }
  buf_.clear();
  return errno_ == 0 ? Status() : failure(errno_);
}

Status OutputFile::write(std::string_view bytes) {
  if (errno_ != 0) return failure(errno_);
  buf_.append(bytes);
  // Bytes wait until 256 KiB have gathered, so success here does not mean they were written;
  // commit() tells.
  return buf_.size() < (256 << 10) ? Status() : flush();
}

Status OutputFile::commit() {
  Status done = flush();
  if (stdout_) {
    return done;
  }
  if (fd_ < 0) return Status::failed("no file open");
  // The data on disk before its name: after a crash the old file or the
  // whole new one, never an empty one.
  if (errno_ == 0 && fsync(fd_) != 0) errno_ = errno;
  if (errno_ == 0 && unnamed_) {
    // linkat() cannot replace an existing name, so the file first gets its hidden one and
    // renameat() then swaps it in.
    slot_ = take_slot(dir_, temp_);
    if (linkat(fd_, "", dir_, temp_.c_str(), AT_EMPTY_PATH) != 0) {
      // Linking by descriptor alone may need a privilege; the path under /proc reaches the same
      // open file.
      const std::string self = "/proc/self/fd/" + std::to_string(fd_);
      if (linkat(AT_FDCWD, self.c_str(), dir_, temp_.c_str(), AT_SYMLINK_FOLLOW) != 0)
        errno_ = errno;
    }
  }
  const int fd = fd_;
  // Forgotten before close(), so that discard() does not close the number again.
  fd_ = -1;
  if (close(fd) != 0 && errno_ == 0) errno_ = errno;
  if (errno_ == 0 && renameat(dir_, temp_.c_str(), dir_, name_.c_str()) != 0) errno_ = errno;
  if (errno_ != 0) {
    done = failure(errno_);
    discard();
    return done;
  }
  // The hidden name is gone after the rename. With temp_ empty too, the discard() below removes
  // nothing and only closes the folder.
  free_slot(slot_);
  temp_.clear();
  // The new name on disk too.
  if (fsync(dir_) != 0) done = failure(errno);
  discard();
  return done;
}

void OutputFile::discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  // An unnamed file can have a name to remove only once commit() took a slot. The slot is freed
  // after unlinkat(), so a signal in between still knows the name, and dir_ is closed last because
  // both use it.
  if (dir_ >= 0 && !temp_.empty() && (!unnamed_ || slot_ >= 0)) unlinkat(dir_, temp_.c_str(), 0);
  free_slot(slot_);
  temp_.clear();
  unnamed_ = false;
  if (dir_ >= 0) close(dir_);
  dir_ = -1;
}

}  // namespace parcelo::recipients
