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
#include "support/station.h"
#include "support/temp_dir.h"

namespace parcelo {
namespace {

using testing::ChildStation;
using testing::TempDir;

// Records in the file, counted in key order.
int count(DataFile& f) {
  int n = 0;
  f.set_start();
  for (f.next(); f.error_code() == 0; f.next()) ++n;
  return n;
}

void add_named(DataFile& f, Record& r, const std::string& name) {
  r.clear();
  r.set(Rec::R_NAME, name);
  r.set(Rec::R_CITY, name.size() > 15 ? name.substr(0, 15) : name);
  f.add();
}

// A station that counts the recipients on every 'c' and ends on 'q'.
ChildStation counter() {
  return ChildStation([](int in, int out) {
    Record r(fed_to_file());
    DataFile f(fed_to_file(), r);
    f.share();
    if (f.error_code() != 0) return 1;
    ChildStation::say(out, "R");
    for (char c; (c = ChildStation::hear(in)) == 'c';)
      ChildStation::say(out, std::to_string(count(f)) + "\n");
    return 0;
  });
}

class BatchTest : public ::testing::Test {
 protected:
  BatchTest() : rec(fed_to_file()), file(fed_to_file(), rec) {
    DataFile::set_lock_timeout_ms(30000);
    file.create();
    file.share();
    EXPECT_EQ(file.error_code(), 0) << file.error_text();
    add_named(file, rec, "one");
    add_named(file, rec, "two");
    // The holds table exists from here on, as in a file that has been in use.
    file.hold();
    file.get(1);
    file.release();
  }
  ~BatchTest() override { DataFile::set_lock_timeout_ms(30000); }

  std::string integrity() {
    sqlite3* db = nullptr;
    sqlite3_open("FED_TO.DAT", &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
    std::string said = sqlite3_step(st) == SQLITE_ROW
                           ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0))
                           : "no answer";
    sqlite3_finalize(st);
    sqlite3_close(db);
    return said;
  }

  TempDir dir;
  Record rec;
  DataFile file;
};

TEST_F(BatchTest, OtherStationsSeeTheBatchOnlyWhenItIsCommitted) {
  ChildStation other = counter();
  ASSERT_EQ(other.receive(), 'R');
  file.begin_batch();
  ASSERT_EQ(file.error_code(), 0) << file.error_text();
  EXPECT_TRUE(file.in_batch());
  for (const char* name : {"three", "four", "five"}) {
    add_named(file, rec, name);
    ASSERT_EQ(file.error_code(), 0) << file.error_text();
  }
  EXPECT_EQ(count(file), 5) << "the batch's own reads see its adds";
  other.send('c');
  EXPECT_EQ(other.line(), "2");
  file.commit_batch();
  ASSERT_EQ(file.error_code(), 0) << file.error_text();
  EXPECT_FALSE(file.in_batch());
  other.send('c');
  EXPECT_EQ(other.line(), "5");
  other.send('q');
  EXPECT_EQ(other.wait_exit(), 0);
}

TEST_F(BatchTest, AHolderEditsDuringTheBatchAndItsWriteGoesThroughAfterTheCommit) {
  ChildStation holder([](int in, int out) {
    Record r(fed_to_file());
    DataFile f(fed_to_file(), r);
    f.share();
    f.hold();
    f.get(1);
    if (f.error_code() != 0) return 1;
    ChildStation::say(out, "H");
    if (ChildStation::hear(in) != 'g') return 2;
    r.set(Rec::R_CITY, "edited");
    f.put();
    ChildStation::say(out, std::to_string(f.error_code()) + "\n");
    return 0;
  });
  ASSERT_EQ(holder.receive(), 'H');
  file.begin_batch();
  ASSERT_EQ(file.error_code(), 0) << file.error_text();
  add_named(file, rec, "three");
  holder.send('g');
  EXPECT_EQ(holder.receive(std::chrono::milliseconds(300)), -1)
      << "the holder wrote while the batch was open";
  add_named(file, rec, "four");
  file.commit_batch();
  ASSERT_EQ(file.error_code(), 0) << file.error_text();
  EXPECT_EQ(holder.line(), "0");
  EXPECT_EQ(holder.wait_exit(), 0);
  file.get(1);
  EXPECT_EQ(rec.trimmed(Rec::R_CITY), "edited");
  EXPECT_EQ(count(file), 4);
}

TEST_F(BatchTest, EveryWayABatchEndsWithoutCommitLeavesTheFileAsItWas) {
  struct Case {
    const char* what;
    std::function<void(DataFile&, Record&)> end;
  };
  const std::vector<Case> cases = {
      {"abandon", [](DataFile& f, Record&) { f.abandon_batch(); }},
      {"close", [](DataFile& f, Record&) { f.close(); }},
      {"a failed add",
       [](DataFile& f, Record& r) {
         add_named(f, r, "refused");
         EXPECT_NE(f.error_code(), 0);
         add_named(f, r, "after the failure");
         EXPECT_NE(f.error_code(), 0) << "an add after the batch was undone";
         f.commit_batch();
         EXPECT_NE(f.error_code(), 0) << "a commit after the batch was undone";
         EXPECT_FALSE(f.in_batch());
       }},
  };
  {
    // A check planted in the file refuses one name.
    sqlite3* db = nullptr;
    sqlite3_open("FED_TO.DAT", &db);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER no_refused BEFORE INSERT ON records WHEN "
                           "new.r_name = 'refused' BEGIN SELECT RAISE(ABORT, 'no'); "
                           "END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  const std::string planted = testing::read_file("FED_TO.DAT");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Record r(fed_to_file());
    DataFile f(fed_to_file(), r);
    f.share();
    f.begin_batch();
    ASSERT_EQ(f.error_code(), 0) << f.error_text();
    for (int i = 0; i < 200; ++i) add_named(f, r, "batch " + std::to_string(i));
    ASSERT_EQ(f.error_code(), 0) << f.error_text();
    c.end(f, r);
    EXPECT_EQ(count(file), 2);
    f.share();
    EXPECT_EQ(count(f), 2);
    EXPECT_TRUE(testing::read_file("FED_TO.DAT") == planted);
  }
  {
    Record r(fed_to_file());
    DataFile f(fed_to_file(), r);
    f.share();
    f.begin_batch();
    add_named(f, r, "left when the object ends");
  }
  EXPECT_EQ(count(file), 2);
  EXPECT_TRUE(testing::read_file("FED_TO.DAT") == planted);
}

TEST_F(BatchTest, OnlyAddsGoIntoABatchAndADuplicateKeyRefusesJustItsRecord) {
  file.get(1);
  file.begin_batch();
  ASSERT_EQ(file.error_code(), 0) << file.error_text();
  add_named(file, rec, "three");
  file.get(1);
  rec.set(Rec::R_CITY, "changed");
  file.put();
  EXPECT_EQ(file.error_code(), err::kRecordNotAvailable);
  file.remove();
  EXPECT_EQ(file.error_code(), err::kRecordNotAvailable);
  file.hold();
  file.get(2);
  EXPECT_EQ(file.error_code(), err::kRecordNotAvailable);
  file.begin_batch();
  EXPECT_EQ(file.error_code(), err::kRecordNotAvailable);
  EXPECT_TRUE(file.in_batch());
  file.commit_batch();
  ASSERT_EQ(file.error_code(), 0) << file.error_text();
  EXPECT_EQ(count(file), 3);
  file.get(1);
  EXPECT_EQ(rec.trimmed(Rec::R_CITY), "one");

  // A unique key: the duplicate is refused, the batch goes on.
  Record fed(fed_from_file());
  DataFile senders(fed_from_file(), fed);
  senders.create();
  senders.share();
  senders.begin_batch();
  for (const char* name : {"Vance", "VANCE", "Okafor"}) {
    fed.clear();
    fed.set(Fed::F_NAME, name);
    senders.add();
    EXPECT_EQ(senders.error_code(), std::string(name) == "VANCE" ? err::kDuplicateKey : 0) << name;
  }
  senders.commit_batch();
  ASSERT_EQ(senders.error_code(), 0) << senders.error_text();
  int n = 0;
  senders.set_start();
  for (senders.next(); senders.error_code() == 0; senders.next()) ++n;
  EXPECT_EQ(n, 2);
  EXPECT_EQ(integrity(), "ok");
}

// Another tool may remove a record and leave its hold row behind; the next
// add that takes the number again must not come up held. A batch clears
// those rows as single adds do, though it skips the numbers above them.
TEST_F(BatchTest, AddsClearHoldRowsLeftOnTheNumbersTheyTake) {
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
  add_named(file, rec, "three");
  ASSERT_EQ(file.pointer(), 3);
  EXPECT_EQ(held(), std::vector<int64_t>{5});

  plant("INSERT INTO holds VALUES (4, 79, 'elsewhere', 'b', 1, 1, 0);");
  file.begin_batch();
  ASSERT_EQ(file.error_code(), 0) << file.error_text();
  for (const char* name : {"four", "five", "six", "seven"}) {
    add_named(file, rec, name);
    ASSERT_EQ(file.error_code(), 0) << file.error_text();
  }
  EXPECT_EQ(file.pointer(), 7);
  file.commit_batch();
  ASSERT_EQ(file.error_code(), 0) << file.error_text();
  EXPECT_EQ(held(), std::vector<int64_t>{});
}

TEST_F(BatchTest, ASecondBatchWaitsForTheFirstAndGivesUpAfterTheLockTimeout) {
  ChildStation first([](int in, int out) {
    Record r(fed_to_file());
    DataFile f(fed_to_file(), r);
    f.share();
    f.begin_batch();
    if (f.error_code() != 0) return 1;
    add_named(f, r, "first");
    ChildStation::say(out, "B");
    if (ChildStation::hear(in) != 'c') return 2;
    f.commit_batch();
    ChildStation::say(out, std::to_string(f.error_code()) + "\n");
    return 0;
  });
  ASSERT_EQ(first.receive(), 'B');
  DataFile::set_lock_timeout_ms(300);
  file.begin_batch();
  EXPECT_EQ(file.error_code(), err::kFileLocked);
  EXPECT_FALSE(file.in_batch());
  first.send('c');
  EXPECT_EQ(first.line(), "0");
  EXPECT_EQ(first.wait_exit(), 0);
  file.begin_batch();
  ASSERT_EQ(file.error_code(), 0) << file.error_text();
  add_named(file, rec, "second");
  file.commit_batch();
  EXPECT_EQ(file.error_code(), 0) << file.error_text();
  EXPECT_EQ(count(file), 4);
}

TEST_F(BatchTest, KillInTheMiddleOfABatchLargerThanThePageCacheLeavesTheFileAsItWas) {
  const auto size_before = std::filesystem::file_size("FED_TO.DAT");
  ChildStation importer([](int, int out) {
    Record r(fed_to_file());
    DataFile f(fed_to_file(), r);
    f.share();
    f.begin_batch();
    if (f.error_code() != 0) return 1;
    for (int i = 0; i < 60000; ++i) {
      r.clear();
      r.set(Rec::R_NAME, "batch " + std::to_string(i));
      r.set(Rec::R_STREET, std::string(31, 'x'));
      r.set(Rec::R_COMPANY, std::string(25, 'y'));
      f.add();
      if (f.error_code() != 0) return 2;
    }
    ChildStation::say(out, "A");
    pause();
    return 0;
  });
  ASSERT_EQ(importer.receive(std::chrono::seconds(120)), 'A');
  // The batch has written pages into the file itself by now.
  EXPECT_GT(std::filesystem::file_size("FED_TO.DAT"), size_before);
  EXPECT_GT(std::filesystem::file_size("FED_TO.DAT-journal"), 0u);
  importer.kill_now();
  EXPECT_EQ(count(file), 2);
  EXPECT_EQ(integrity(), "ok");
  file.get(2);
  EXPECT_EQ(rec.trimmed(Rec::R_NAME), "two");
}

}  // namespace
}  // namespace parcelo
