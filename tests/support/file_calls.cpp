/*
 * Takes the place of the C library's fsync, fdatasync, renameat and unlink, notes each call while
 * a watch is on, then makes the real system call through syscall(). One flag and one list serve
 * every watch: starting one empties the list, and stopping leaves it to be read.
 */
#include "support/file_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace {

std::atomic<bool> g_watching{false};
std::mutex g_mutex;
std::vector<std::string> g_calls;

void note(const std::string& call) {
  if (!g_watching) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_calls.push_back(call);
}

// Runs ahead of the real sync, so the errno the caller sees comes from that sync and not from
// fstat.
void note_sync(int fd) {
  struct stat st {};
  if (g_watching && fstat(fd, &st) == 0) note(S_ISDIR(st.st_mode) ? "sync folder" : "sync file");
}

}  // namespace

extern "C" int fsync(int fd) {
  note_sync(fd);
  return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd) {
  note_sync(fd);
  return static_cast<int>(syscall(SYS_fdatasync, fd));
}

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  note("rename");
#ifdef SYS_renameat
  return static_cast<int>(syscall(SYS_renameat, from_dir, from, to_dir, to));
#else
  return static_cast<int>(syscall(SYS_renameat2, from_dir, from, to_dir, to, 0));
#endif
}

extern "C" int unlink(const char* path) {
  if (g_watching) {
    const std::string p = path;
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name.
    note("remove " + p.substr(p.rfind('/') + 1));
  }
  return static_cast<int>(syscall(SYS_unlinkat, AT_FDCWD, path, 0));
}

namespace parcelo::testing {

FileCallWatch::FileCallWatch() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_calls.clear();
  g_watching = true;
}

FileCallWatch::~FileCallWatch() {
  stop();
}

void FileCallWatch::stop() {
  g_watching = false;
}

std::vector<std::string> FileCallWatch::calls() const {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_calls;
}

}  // namespace parcelo::testing
