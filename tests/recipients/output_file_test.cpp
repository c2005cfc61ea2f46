// The tools' output files on disk: nothing of them visible until they are
// complete, and synced before and after they take their name.
#include "recipients/internal/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tool_run.h"

namespace {

// The syncs and renames of this process while `g_watch` is set, as
// "sync file", "sync folder" and "rename". These definitions take the
// place of the C library's for the whole test program and pass each call
// on to the system.
bool g_watch = false;
std::vector<std::string> g_calls;

void note_sync(int fd) {
  struct stat st {};
  if (g_watch && fstat(fd, &st) == 0)
    g_calls.push_back(S_ISDIR(st.st_mode) ? "sync folder" : "sync file");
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
  if (g_watch) g_calls.push_back("rename");
#ifdef SYS_renameat
  return static_cast<int>(syscall(SYS_renameat, from_dir, from, to_dir, to));
#else
  return static_cast<int>(syscall(SYS_renameat2, from_dir, from, to_dir, to, 0));
#endif
}

namespace parcelo::recipients {
namespace {

using testing::read_file;
using testing::TempDir;

TEST(OutputFile, IsInvisibleWhileWrittenAndSyncedAroundItsRename) {
  TempDir dir;
  testing::write_file("old.csv", "old");
  for (const char* name : {"new.csv", "old.csv"}) {
    SCOPED_TRACE(name);
    const std::vector<std::string> before = names_here();
    OutputFile out;
    ASSERT_TRUE(out.open(name).ok());
    ASSERT_TRUE(out.write("a,b\r\n").ok());
    EXPECT_EQ(names_here(), before) << "no partial copy to be seen";
    g_calls.clear();
    g_watch = true;
    const Status done = out.commit();
    g_watch = false;
    ASSERT_TRUE(done.ok()) << done.text();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"sync file", "rename", "sync folder"}));
    EXPECT_EQ(read_file(name), "a,b\r\n");
  }
  OutputFile dropped;
  ASSERT_TRUE(dropped.open("dropped.csv").ok());
  ASSERT_TRUE(dropped.write("x").ok());
  dropped.discard();
  EXPECT_EQ(names_here(), (std::vector<std::string>{"new.csv", "old.csv"}));
}

}  // namespace
}  // namespace parcelo::recipients
