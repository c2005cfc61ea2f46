// A save is durable once it is reported: the rollback journal's removal is
// the commit, so the directory holding it must be synced after the removal,
// or a power loss right after the save can bring the journal back and undo
// the save on the next open.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "recfile/record_file.h"
#include "records/layout.h"
#include "support/expect_ok.h"
#include "support/file_calls.h"
#include "support/temp_dir.h"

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
    testing::FileCallWatch watch;
    const Status st = c.write();
    watch.stop();
    ASSERT_OK(st);
    const std::vector<std::string> calls = watch.calls();
    size_t removed = calls.size();
    for (size_t i = 0; i < calls.size(); ++i)
      if (calls[i] == "remove FED_TO.DAT-journal") removed = i;
    ASSERT_LT(removed, calls.size()) << "no journal was removed";
    bool synced_after = false;
    for (size_t i = removed + 1; i < calls.size(); ++i)
      synced_after = synced_after || calls[i] == "sync folder";
    EXPECT_TRUE(synced_after) << "the commit's journal removal was never made durable";
  }
}

}  // namespace
}  // namespace parcelo
