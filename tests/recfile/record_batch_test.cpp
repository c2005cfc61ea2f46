// Batches of adds: one transaction that other stations see all at once or
// not at all, whatever ends it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "recfile/record_file.h"
#include "support/both_stores.h"
#include "support/expect_ok.h"
#include "support/recipient_stations.h"
#include "support/station.h"
#include "support/store_sql.h"
#include "support/temp_dir.h"

namespace parcelo {
namespace {

using testing::ChildStation;
using testing::current_data;
using testing::StoreTest;

// Checks batched adds and key-ordered removal against the stores the suites are instantiated for.
// The fixture creates a shared file with records 1 and 2; a test then calls begin_batch, adds
// through this helper, and ends the batch by commit, abandon, close, destruction, failure or a
// killed process. What became of it is judged from outside the batch, by another DataFile or by a
// child process that trades single letters and short lines with the test over pipes. The last
// suite uses no batch fixture: it fills its own file and removes records below a key.
Status add_named(DataFile& f, Record& r, const std::string& name) {
  r.clear();
  r.set(Rec::R_NAME, name);
  // A name over 15 characters is cut for the city, so "left when the object ends" gives "left when
  // the o"; shorter names are stored the same in both fields.
  r.set(Rec::R_CITY, name.size() > 15 ? name.substr(0, 15) : name);
  return f.add();
}

// Each test starts with the file shared, "one" and "two" stored as records 1 and 2, and no hold
// left. Expected counts below build on those two records.
class BatchTest : public StoreTest {
 protected:
  BatchTest() : rec(fed_to_file()), file(dir.data(), fed_to_file(), rec) {}
  void SetUp() override {
    StoreTest::SetUp();
    // A skip in the base SetUp returns only from that function, so this one has to stop by itself
    // before it touches the store.
    if (IsSkipped()) return;
    current_data().set_lock_timeout_ms(30000);
    EXPECT_OK(file.create());
    Status st = file.share();
    EXPECT_EQ(st.number(), 0) << st.text();
    EXPECT_OK(add_named(file, rec, "one"));
    EXPECT_OK(add_named(file, rec, "two"));
    // The holds table exists from here on, as in a file that has been in use.
    EXPECT_OK(file.hold());
    // hold() takes effect with the get that follows it, so this get is what holds record 1; the
    // release then leaves no hold for the tests to run into.
    EXPECT_OK(file.get(1));
    EXPECT_OK(file.release());
  }
  // The timeout belongs to the data directory object, which outlives the fixture. Resetting it
  // here also covers a test that lowered it and stopped at a failed assertion.
  ~BatchTest() override { current_data().set_lock_timeout_ms(30000); }

  // Must stay declared before file: members are built in declaration order, and file is
  // constructed with this record as its buffer.
  Record rec;
  DataFile file;
};
// Cases that look at what only the SQLite files have.
class SqliteBatchTest : public BatchTest {};

TEST_P(BatchTest, OtherStationsSeeTheBatchOnlyWhenItIsCommitted) {
  ChildStation other = testing::counting_station();
  ASSERT_EQ(other.receive(), 'R');
  Status st = file.begin_batch();
  ASSERT_EQ(st.number(), 0) << st.text();
  EXPECT_TRUE(file.in_batch());
  for (const char* name : {"three", "four", "five"}) {
    EXPECT_OK(add_named(file, rec, name));
    ASSERT_EQ(st.number(), 0) << st.text();
  }
  EXPECT_EQ(testing::record_count(file), 5) << "the batch's own reads see its adds";
  // The other station answers 'c' with its own count. While the batch is open it still gets 2,
  // though this side counts 2 + 3 = 5; the same question after the commit gives 5.
  other.send('c');
  EXPECT_EQ(other.line(), "2");
  st = file.commit_batch();
  ASSERT_EQ(st.number(), 0) << st.text();
  EXPECT_FALSE(file.in_batch());
  other.send('c');
  EXPECT_EQ(other.line(), "5");
  other.send('q');
  EXPECT_EQ(other.wait_exit(), 0);
}

TEST_P(BatchTest, AHolderEditsDuringTheBatchAndItsWriteGoesThroughAfterTheCommit) {
  // The station reports 'H' once it holds record 1, stores "edited" as the city when told 'g', and
  // then reports the status number of its write.
  ChildStation holder = testing::holder_station("edited");
  ASSERT_EQ(holder.receive(), 'H');
  Status st = file.begin_batch();
  ASSERT_EQ(st.number(), 0) << st.text();
  EXPECT_OK(add_named(file, rec, "three"));
  holder.send('g');
  // -1 means nothing arrived within 300 ms: the holder's write is still waiting for the open
  // batch.
  EXPECT_EQ(holder.receive(std::chrono::milliseconds(300)), -1)
      << "the holder wrote while the batch was open";
  EXPECT_OK(add_named(file, rec, "four"));
  st = file.commit_batch();
  ASSERT_EQ(st.number(), 0) << st.text();
  EXPECT_EQ(holder.line(), "0");
  EXPECT_EQ(holder.wait_exit(), 0);
  EXPECT_OK(file.get(1));
  EXPECT_EQ(rec.trimmed(Rec::R_CITY), "edited");
  // Two records plus the batch's two. The holder's write changed record 1 and added none.
  EXPECT_EQ(testing::record_count(file), 4);
}

TEST_P(BatchTest, EveryWayABatchEndsWithoutCommitLeavesTheFileAsItWas) {
  struct Case {
    const char* what;
    // Receives the open file and its buffer, so an ending can go on adding before it finishes the
    // batch.
    std::function<void(DataFile&, Record&)> end;
  };
  const std::vector<Case> cases = {
      {"abandon", [](DataFile& f, Record&) { f.abandon_batch(); }},
      {"close", [](DataFile& f, Record&) { f.close(); }},
      {"a failed add",
       [this](DataFile& f, Record& r) {
         Status st = add_named(f, r, "refused");
         // The server store sends recipients' adds some hundred a statement:
         // the refusal comes with a later add, or with the commit.
         if (sqlite()) {
           EXPECT_NE(st.number(), 0);
         }
         // On SQLite st has already failed, so the loop does not run. On the server it adds until
         // the refusal surfaces, at most 1000 times; if none of these reports it, the commit below
         // must.
         for (int i = 0; st.ok() && i < 1000; ++i)
           st = add_named(f, r, "more " + std::to_string(i));
         if (!st.ok()) {
           EXPECT_NE(add_named(f, r, "after the failure").number(), 0)
               << "an add after the batch was undone";
         }
         Status f_st = f.commit_batch();
         EXPECT_NE(f_st.number(), 0) << "a commit after the batch was undone";
         // A failed commit must also end the batch state, or the object could not be shared and
         // used again by the checks after it.
         EXPECT_FALSE(f.in_batch());
       }},
  };
  // A check planted in the file refuses one name.
  ASSERT_EQ(testing::refuse_writes(dir, fed_to_file(), "INSERT", "new.r_name = 'refused'"), "");
  // The SQLite file is byte for byte as it was (nothing written and undone).
  auto as_planted = [&, planted = testing::read_file("FED_TO.DAT")] {
    // The comparison copy is read when the lambda is created, after the check was planted, so
    // planting does not count as a difference. The server store has no such file to compare.
    return !sqlite() || testing::read_file("FED_TO.DAT") == planted;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Record r(fed_to_file());
    // The batch runs on its own object, while the fixture's file stays outside it and counts what
    // other users of the file would see.
    DataFile f(current_data(), fed_to_file(), r);
    EXPECT_OK(f.share());
    Status f_st = f.begin_batch();
    ASSERT_EQ(f_st.number(), 0) << f_st.text();
    // 200 adds exceed the hundred or so that the server store gathers into a statement, so part of
    // the batch has been sent before it is ended.
    for (int i = 0; i < 200; ++i) EXPECT_OK(add_named(f, r, "batch " + std::to_string(i)));
    ASSERT_EQ(f_st.number(), 0) << f_st.text();
    c.end(f, r);
    EXPECT_EQ(testing::record_count(file), 2);
    // The close case leaves f closed, so it is shared again before its own count; this also shows
    // that the object remains usable after each ending.
    EXPECT_OK(f.share());
    EXPECT_EQ(testing::record_count(f), 2);
    EXPECT_TRUE(as_planted());
  }
  {
    // The block's end destroys f with its batch still open and no call to end it, so the
    // destructor has to undo the add.
    Record r(fed_to_file());
    DataFile f(current_data(), fed_to_file(), r);
    EXPECT_OK(f.share());
    EXPECT_OK(f.begin_batch());
    EXPECT_OK(add_named(f, r, "left when the object ends"));
  }
  EXPECT_EQ(testing::record_count(file), 2);
  EXPECT_TRUE(as_planted());
}

TEST_P(BatchTest, OnlyAddsGoIntoABatchAndADuplicateKeyRefusesJustItsRecord) {
  EXPECT_OK(file.get(1));
  Status st = file.begin_batch();
  ASSERT_EQ(st.number(), 0) << st.text();
  EXPECT_OK(add_named(file, rec, "three"));
  // A plain read is allowed inside a batch. It also makes record 1 current, so the put and remove
  // below are refused because of the batch and not for want of a record.
  EXPECT_OK(file.get(1));
  rec.set(Rec::R_CITY, "changed");
  st = file.put();
  EXPECT_EQ(st.code(), Code::kRecordNotAvailable);
  st = file.remove();
  EXPECT_EQ(st.code(), Code::kRecordNotAvailable);
  // Asking for a hold succeeds by itself; the refusal comes with the get that would have to take
  // it.
  EXPECT_OK(file.hold());
  st = file.get(2);
  EXPECT_EQ(st.code(), Code::kRecordNotAvailable);
  // A second begin is refused without ending the first batch, which can still be committed with
  // its one add: 2 + 1 = 3 records.
  st = file.begin_batch();
  EXPECT_EQ(st.code(), Code::kRecordNotAvailable);
  EXPECT_TRUE(file.in_batch());
  st = file.commit_batch();
  ASSERT_EQ(st.number(), 0) << st.text();
  EXPECT_EQ(testing::record_count(file), 3);
  EXPECT_OK(file.get(1));
  // "one" is the city the fixture stored, so neither the refused put nor the refused remove
  // reached record 1.
  EXPECT_EQ(rec.trimmed(Rec::R_CITY), "one");

  // A unique key: the duplicate is refused, the batch goes on.
  Record fed(fed_from_file());
  DataFile senders(current_data(), fed_from_file(), fed);
  EXPECT_OK(senders.create());
  EXPECT_OK(senders.share());
  EXPECT_OK(senders.begin_batch());
  // The key ignores case, so "VANCE" collides with "Vance". "Okafor" comes after the refusal to
  // show that the batch still takes adds, which leaves two records.
  for (const char* name : {"Vance", "VANCE", "Okafor"}) {
    fed.clear();
    fed.set(Fed::F_NAME, name);
    Status senders_st = senders.add();
    EXPECT_EQ(senders_st.code(), std::string(name) == "VANCE" ? Code::kDuplicateKey : Code::kOk)
        << name;
  }
  Status senders_st = senders.commit_batch();
  ASSERT_EQ(senders_st.number(), 0) << senders_st.text();
  int n = 0;
  senders.set_start();
  while (senders.next().ok()) ++n;
  EXPECT_EQ(n, 2);
  EXPECT_EQ(testing::file_integrity(dir, fed_to_file()), "ok");
}

// Another tool may remove a record and leave its hold row behind; the next
// add that takes the number again must not come up held. A batch clears
// those rows as single adds do, though it skips the numbers above them.
TEST_P(SqliteBatchTest, AddsClearHoldRowsLeftOnTheNumbersTheyTake) {
  // Writes through a separate SQLite connection, bypassing the record services, as another tool
  // would.
  auto plant = [](const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open("FED_TO.DAT", &db);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
  };
  auto held = [] {
    sqlite3* db = nullptr;
    sqlite3_open("FED_TO.DAT", &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT recno FROM holds ORDER BY recno", -1, &st, nullptr);
    std::vector<int64_t> out;
    while (sqlite3_step(st) == SQLITE_ROW) out.push_back(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  };
  // Records 1 and 2; rows left on 3 and 5, from a host that cannot be asked.
  plant(
      "INSERT INTO holds VALUES (3, 77, 'elsewhere', 'b', 1, 1, 0);"
      "INSERT INTO holds VALUES (5, 78, 'elsewhere', 'b', 1, 1, 0);");
  EXPECT_OK(add_named(file, rec, "three"));
  ASSERT_EQ(file.pointer(), 3);
  // The add took number 3 and cleared the row there. The row on 5 stays, since no add has taken
  // that number yet.
  EXPECT_EQ(held(), std::vector<int64_t>{5});

  plant("INSERT INTO holds VALUES (4, 79, 'elsewhere', 'b', 1, 1, 0);");
  Status st = file.begin_batch();
  ASSERT_EQ(st.number(), 0) << st.text();
  // Rows now wait on 4 and 5. The batch takes 4 to 7, so it meets both of them and then two
  // numbers without a row.
  for (const char* name : {"four", "five", "six", "seven"}) {
    EXPECT_OK(add_named(file, rec, name));
    ASSERT_EQ(st.number(), 0) << st.text();
  }
  EXPECT_EQ(file.pointer(), 7);
  st = file.commit_batch();
  ASSERT_EQ(st.number(), 0) << st.text();
  EXPECT_EQ(held(), std::vector<int64_t>{});
}

TEST_P(BatchTest, ASecondBatchWaitsForTheFirstAndGivesUpAfterTheLockTimeout) {
  ChildStation first([](int in, int out) {
    Record r(fed_to_file());
    DataFile f(current_data(), fed_to_file(), r);
    EXPECT_OK(f.share());
    Status f_st = f.begin_batch();
    if (f_st.number() != 0) return 1;
    EXPECT_OK(add_named(f, r, "first"));
    ChildStation::say(out, "B");
    // The first batch stays open until the parent sends 'c', so the parent's attempt is sure to
    // meet it. The exit codes tell a failed begin (1) from a wrong letter (2).
    if (ChildStation::hear(in) != 'c') return 2;
    f_st = f.commit_batch();
    ChildStation::say(out, std::to_string(f_st.number()) + "\n");
    return 0;
  });
  ASSERT_EQ(first.receive(), 'B');
  // Shortened so that the refusal comes after 300 ms and not after the fixture's 30 seconds.
  current_data().set_lock_timeout_ms(300);
  Status st = file.begin_batch();
  EXPECT_EQ(st.code(), Code::kFileLocked);
  EXPECT_FALSE(file.in_batch());
  first.send('c');
  EXPECT_EQ(first.line(), "0");
  EXPECT_EQ(first.wait_exit(), 0);
  // The refused begin left no batch behind, so the same object can try again once the first has
  // committed. Both adds then count: 2 + 1 + 1 = 4.
  st = file.begin_batch();
  ASSERT_EQ(st.number(), 0) << st.text();
  EXPECT_OK(add_named(file, rec, "second"));
  st = file.commit_batch();
  EXPECT_EQ(st.number(), 0) << st.text();
  EXPECT_EQ(testing::record_count(file), 4);
}

// A batch large enough that SQLite has written pages of it into the file
// itself (past its page cache); on the server as many adds as make a batch
// of an import.
TEST_P(BatchTest, KillInTheMiddleOfABatchLargerThanThePageCacheLeavesTheFileAsItWas) {
  const auto size_before = sqlite() ? std::filesystem::file_size("FED_TO.DAT") : 0;
  const int adds = sqlite() ? 60000 : 2000;
  ChildStation importer([adds](int, int out) {
    Record r(fed_to_file());
    DataFile f(current_data(), fed_to_file(), r);
    EXPECT_OK(f.share());
    Status f_st = f.begin_batch();
    if (f_st.number() != 0) return 1;
    for (int i = 0; i < adds; ++i) {
      r.clear();
      r.set(Rec::R_NAME, "batch " + std::to_string(i));
      // Filler that makes the batch large: 31 + 25 = 56 characters a record, over 3.3 million for
      // 60000 adds.
      r.set(Rec::R_STREET, std::string(31, 'x'));
      r.set(Rec::R_COMPANY, std::string(25, 'y'));
      f_st = f.add();
      if (f_st.number() != 0) return 2;
    }
    ChildStation::say(out, "A");
    // Keeps the process alive with its batch open, so that the kill ends it before commit, abandon
    // or a destructor can run.
    pause();
    return 0;
  });
  ASSERT_EQ(importer.receive(std::chrono::seconds(120)), 'A');
  if (sqlite()) {
    // The batch has written pages into the file itself by now.
    EXPECT_GT(std::filesystem::file_size("FED_TO.DAT"), size_before);
    // The rollback journal holds the former content of pages already overwritten in the file;
    // SQLite needs it to restore them after the kill.
    EXPECT_GT(std::filesystem::file_size("FED_TO.DAT-journal"), 0u);
  }
  importer.kill_now();
  // The first access after the kill. On SQLite this is where the leftover journal is found and
  // played back, so the count is 2 again.
  EXPECT_EQ(testing::record_count(file), 2);
  EXPECT_EQ(testing::file_integrity(dir, fed_to_file()), "ok");
  EXPECT_OK(file.get(2));
  EXPECT_EQ(rec.trimmed(Rec::R_NAME), "two");
}

// Removing a file's oldest records in one write (the label log's prune).
class RemoveBelowKey : public StoreTest {};

TEST_P(RemoveBelowKey, RemovesWhatSortsBelowTheKeyOrNothingWhenOneIsHeld) {
  current_data().set_lock_timeout_ms(30000);
  Record rec(fed_to_file());
  DataFile file(dir.data(), fed_to_file(), rec);
  EXPECT_OK(file.create());
  EXPECT_OK(file.share());
  for (const char* name : {"delta", "Alpha", "charlie", "Bravo", "echo"})
    EXPECT_OK(add_named(file, rec, name));

  // Another station holds Bravo (record 4): nothing goes.
  Record other_rec(fed_to_file());
  // A second object with its own buffer on the same file stands in for the other station; holds
  // are told apart by object, not just by process.
  DataFile other(dir.data(), fed_to_file(), other_rec);
  EXPECT_OK(other.share());
  EXPECT_OK(other.hold());
  EXPECT_OK(other.get(4));
  // Starts at -1 so that the 0 expected after the refusal must have been set by the call.
  int64_t removed = -1;
  rec.clear();
  // The limit is read from the record buffer. Alpha and Bravo sort below "C", but as Bravo is
  // held, Alpha must stay too.
  rec.set(Rec::R_NAME, "C");
  Status st = file.remove_below_key(removed);
  EXPECT_EQ(st.code(), Code::kRecordHeld);
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(testing::record_count(file), 5);

  EXPECT_OK(other.release());
  rec.clear();
  rec.set(Rec::R_NAME, "CHARLIE");  // the key compares in upper case
  EXPECT_OK(file.remove_below_key(removed));
  // Alpha and Bravo go. "charlie" equals the limit and stays, because only keys strictly below it
  // are removed.
  EXPECT_EQ(removed, 2);
  std::vector<std::string> left;
  file.set_start();
  while (file.next().ok()) left.push_back(rec.trimmed(Rec::R_NAME));
  EXPECT_EQ(left, (std::vector<std::string>{"charlie", "delta", "echo"}));

  EXPECT_OK(file.begin_batch());
  // Within a batch the removal is refused like put and remove, since a batch takes only adds.
  EXPECT_EQ(file.remove_below_key(removed).code(), Code::kRecordNotAvailable);
  file.abandon_batch();
}

INSTANTIATE_TEST_SUITE_P(Stores, BatchTest, testing::kBothStores, testing::store_name);
INSTANTIATE_TEST_SUITE_P(Stores, RemoveBelowKey, testing::kBothStores, testing::store_name);
// Limited to SQLite because its test opens FED_TO.DAT directly to plant and read hold rows.
INSTANTIATE_TEST_SUITE_P(Stores, SqliteBatchTest, testing::kSqliteOnly, testing::store_name);

}  // namespace
}  // namespace parcelo
