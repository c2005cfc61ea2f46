// A save is durable once it is reported: the rollback journal's removal is
// the commit, so the directory holding it must be synced after the removal,
// or a power loss right after the save can bring the journal back and undo
// the save on the next open. Syncs and removals are watched by interposing
// the C library's calls (SQLite makes them through its own table of them).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "recfile/record_file.h"
#include "records/layout.h"
#include "support/expect_ok.h"
#include "support/temp_dir.h"

namespace {

std::atomic<bool> g_watching{false};
std::mutex g_mutex;
std::vector<std::string> g_events;

void note(const std::string& what) {
  if (!g_watching) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_events.push_back(what);
}

void note_sync(int fd) {
  if (!g_watching) return;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) note("sync directory");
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

extern "C" int unlink(const char* path) {
  const std::string p = path;
  note("remove " + p.substr(p.rfind('/') + 1));
  return static_cast<int>(syscall(SYS_unlinkat, AT_FDCWD, path, 0));
}

namespace parcelo {
namespace {

TEST(Durability, EveryKindOfWriteSyncsTheDirectoryAfterItsJournalIsRemoved) {
  testing::TempDir dir;
  Record rec(fed_to_file());
  DataFile file(dir.data(), fed_to_file(), rec);
  ASSERT_OK(file.create());
  ASSERT_OK(file.share());
  rec.clear();
  rec.set(0, "Abel Okafor");
  ASSERT_OK(file.add());
  const int64_t recno = file.pointer();

  struct Case {
    const char* what;
    std::function<Status()> write;
  };
  const std::vector<Case> cases = {
      {"add",
       [&] {
         rec.clear();
         rec.set(0, "Henry Osei");
         return file.add();
       }},
      {"put of a held record",
       [&] {
         Status st = file.hold();
         if (st.ok()) st = file.get(recno);
         if (!st.ok()) return st;
         rec.set(0, "Abel Okafor Jr");
         return file.put();
       }},
      {"update", [&] { return file.update(recno, [](Record& r) { r.set(0, "Abel Okafor II"); }); }},
      {"checked save",
       [&] {
         Status st = file.get(recno);
         if (!st.ok()) return st;
         const std::string image = rec.image();
         rec.set(0, "Abel Okafor Sr");
         bool changed = false;
         st = file.compare_and_put(recno, image, changed);
         if (st.ok() && changed) return Status::failed("refused as changed");
         return st;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_events.clear();
    }
    g_watching = true;
    const Status st = c.write();
    g_watching = false;
    ASSERT_OK(st);
    std::lock_guard<std::mutex> lock(g_mutex);
    size_t removed = g_events.size();
    for (size_t i = 0; i < g_events.size(); ++i)
      if (g_events[i] == "remove FED_TO.DAT-journal") removed = i;
    ASSERT_LT(removed, g_events.size()) << "no journal was removed";
    bool synced_after = false;
    for (size_t i = removed + 1; i < g_events.size(); ++i)
      synced_after = synced_after || g_events[i] == "sync directory";
    EXPECT_TRUE(synced_after) << "the commit's journal removal was never made durable";
  }
}

}  // namespace
}  // namespace parcelo
