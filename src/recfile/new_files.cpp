/*
 * Builds files under temporary names in the current directory, then gives them their final names
 * in one pass. The add calls check the target name, write the temporary file and record it in the
 * parts list; commit() works through that list, and abandon() uses it to undo what was done. Names
 * are relative, so the working directory must stay the same from the first add until commit or
 * destruction. shown_dir_ appears only in messages and never affects which file is touched.
 */
#include "recfile/new_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "recfile/internal/record_schema.h"
#include "recfile/internal/record_sql.h"
#include "recfile/internal/record_station.h"
#include "recfile/record_file.h"

namespace parcelo {
namespace {

constexpr std::string_view kJournal = "-journal";

std::string errno_text(int e) {
  if (e == ENOSPC || e == EDQUOT || e == EFBIG) return error_text_for(Code::kDiskFull);
  return std::strerror(e);
}

// Writes all of `bytes` to `fd`; 0 or the errno of the failure.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A write may take only part of the data: if 6 of 10 bytes go out, the next turn offers the
    // remaining 4. A result of 0 sets no errno, so it becomes EIO instead of looping forever.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace

NewFiles::NewFiles(std::string shown_dir) : shown_dir_(std::move(shown_dir)) {}

NewFiles::~NewFiles() {
  if (!committed_) abandon();
}

Status NewFiles::failure(const std::string& name, const std::string& what) const {
  return Status(Code::kFileExists, shown_dir_ + name + what);
}

Status NewFiles::check(const std::string& name, bool replace) const {
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0) {
    if (errno == ENOENT) return Status();
    return Status(Code::kAccessDenied, shown_dir_ + name + ": " + errno_text(errno));
  }
  // Tested before `replace`, so a link is refused even when replacing is allowed.
  if (S_ISLNK(st.st_mode)) return failure(name, " is a symbolic link");
  if (!replace) return failure(name, " already exists");
  if (!S_ISREG(st.st_mode)) return failure(name, " is not a regular file");
  return Status();
}

Status NewFiles::check_data_file(const FileDef& def) const {
  const std::string name(def.dos_name);
  Status st = check(name, false);
  if (st.ok()) st = check(name + std::string(kJournal), false);
  return st;
}

// For name A.DAT and process 4321 this gives something like .A.DAT.new-4321-57. The cast to
// unsigned comes before the remainder, so the last part is plain digits, at most nine.
std::string NewFiles::temp_name(const std::string& name) const {
  // Hidden, and not to be guessed by whoever would plant a link there.
  return "." + name + ".new-" + std::to_string(::getpid()) + "-" +
         std::to_string(static_cast<uint64_t>(recfile::new_token()) % 1000000000);
}

// Records the file's identity while it still has its temporary name; abandon() compares it before
// removing a final name.
void NewFiles::remember(Part& part) {
  struct stat st {};
  if (::lstat(part.temp.c_str(), &st) == 0) {
    part.dev = st.st_dev;
    part.ino = st.st_ino;
  }
}

Status NewFiles::add_data_file(const FileDef& def, const FileDef** at) {
  Status st = check_data_file(def);
  if (!st.ok()) return st;
  const std::string name(def.dos_name);
  // Stored before install() runs, so abandon() can remove a partly made file that never became a
  // part. A deque keeps references to its elements valid as it grows, which dos_name and `*at`
  // depend on.
  temp_names_.push_back(temp_name(name));
  defs_.push_back(def);
  defs_.back().dos_name = temp_names_.back();
  st = recfile::install(std::string(defs_.back().dos_name), defs_.back());
  if (!st.ok()) return Status(st.code(), shown_dir_ + name + ": " + st.text());
  parts_.push_back(Part{name, temp_names_.back(), false});
  remember(parts_.back());
  *at = &defs_.back();
  return Status();
}

Status NewFiles::add_data_file(const FileDef& def, const Rows& rows) {
  const FileDef* at = nullptr;
  if (Status made = add_data_file(def, &at); !made.ok()) return made;
  Record buffer(*at);
  DataDirectory here(std::filesystem::current_path());  // where the set is made
  DataFile file(here, *at, buffer);
  Status st = file.share();
  for (const auto& row : rows) {
    // A failed share() or add() ends the loop, and its status is the one reported after close().
    if (!st.ok()) break;
    buffer.clear();
    for (size_t i = 0; i < row.size(); ++i) buffer.set(static_cast<int>(i), row[i]);
    st = file.add();
  }
  file.close();
  if (st.ok()) return st;
  return Status(st.code(), shown_dir_ + std::string(def.dos_name) + ": " + st.text());
}

Status NewFiles::add_file(const std::string& name, std::string_view bytes, bool replace) {
  Status st = check(name, replace);
  if (!st.ok()) return st;
  Part part{name, temp_name(name), replace};
  const int fd =
      ::open(part.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return Status(Code::kAccessDenied, shown_dir_ + name + ": " + errno_text(errno));
  int e = write_all(fd, bytes);
  if (e == 0 && ::fsync(fd) != 0) e = errno;
  if (::close(fd) != 0 && e == 0 && errno != EINTR) e = errno;
  // Listed even when writing failed, so that abandon() removes the temporary file.
  parts_.push_back(part);
  if (e != 0) return Status(Code::kIoError, shown_dir_ + name + ": " + errno_text(e));
  remember(parts_.back());
  return Status();
}

Status NewFiles::commit() {
  Status st;
  // What replaces a file cannot be taken back: it goes last, once every
  // new name is there.
  std::vector<Part*> order;
  // Parts added as A (replace), B (new), C (new) are placed B, C, A.
  for (Part& part : parts_)
    if (!part.replace) order.push_back(&part);
  for (Part& part : parts_)
    if (part.replace) order.push_back(&part);
  for (Part* p : order) {
    Part& part = *p;
    if (part.replace) {
      // rename() replaces the name: a file linked there keeps what it has.
      st = check(part.name, true);
      if (st.ok() && ::rename(part.temp.c_str(), part.name.c_str()) != 0)
        st = Status(Code::kIoError, shown_dir_ + part.name + ": " + errno_text(errno));
    } else {
      st = place_new_file(part.temp, part.name);
      if (st.code() == Code::kFileExists)
        st = failure(part.name, " already exists");
      else if (!st.ok())
        st = Status(st.code(), shown_dir_ + part.name + ": " + st.text());
    }
    if (!st.ok()) break;
    part.placed = true;
    ::unlink(part.temp.c_str());
  }
  if (!st.ok()) {
    // committed_ stays false, so the destructor calls abandon() again; names already gone do no
    // harm.
    abandon();
    return st;
  }
  committed_ = true;
  const int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return Status();
}

void NewFiles::abandon() {
  for (Part& part : parts_) {
    ::unlink(part.temp.c_str());
    ::unlink((part.temp + std::string(kJournal)).c_str());
    // A replaced file stays, since its former content no longer has this name.
    if (!part.placed || part.replace) continue;
    // Only what is still the file this set made there.
    struct stat st {};
    if (::lstat(part.name.c_str(), &st) == 0 && st.st_dev == part.dev && st.st_ino == part.ino)
      ::unlink(part.name.c_str());
    part.placed = false;
  }
  // Data files made but not yet handed over as parts.
  for (const std::string& temp : temp_names_) {
    ::unlink(temp.c_str());
    ::unlink((temp + std::string(kJournal)).c_str());
  }
}

}  // namespace parcelo
