// The checked writes of a record form (compare and write in one write
// transaction), and the order in which the writers of one file get their
// turn.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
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
using testing::StoreKind;
using testing::StoreTest;
using testing::TempDir;

class CompareTest : public StoreTest {
 protected:
  CompareTest() : rec(fed_to_file()), file(dir.data(), fed_to_file(), rec) {}
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped()) return;
    current_data().set_lock_timeout_ms(30000);
    EXPECT_OK(file.create());
    EXPECT_OK(file.share());
    for (const char* name : {"one", "two"}) {
      rec.clear();
      rec.set(Rec::R_NAME, name);
      rec.set(Rec::R_CITY, "0");
      EXPECT_OK(file.add());
    }
    EXPECT_OK(file.get(1));
    opened = rec.image();
  }

  std::string city(int64_t recno) {
    EXPECT_OK(file.get(recno));
    return rec.trimmed(Rec::R_CITY);
  }

  Record rec;
  DataFile file;
  std::string opened;  // record 1 as a form would have read it
};

TEST_P(CompareTest, WritesOnlyWhatStillEqualsTheImageInOneCommit) {
  struct Case {
    const char* name;
    bool remove;
    int64_t recno;
    bool stale;  // another station changed the record after it was read
    Code code;
    bool changed;
    const char* city_after;  // record 1's city afterwards; nullptr: gone
  };
  const Case cases[] = {
      {"put of an unchanged record", false, 1, false, Code::kOk, false, "new"},
      {"put of a changed record", false, 1, true, Code::kOk, true, "theirs"},
      {"put of no record", false, 9, false, Code::kRecordNotFound, false, "0"},
      {"remove of a changed record", true, 1, true, Code::kOk, true, "theirs"},
      {"remove of no record", true, 9, false, Code::kRecordNotFound, false, "0"},
      {"remove of an unchanged record (last: record 1 is gone)", true, 1, false, Code::kOk, false,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_OK(file.get(1));
    rec.set(Rec::R_CITY, "0");
    EXPECT_OK(file.put());
    std::string expected = rec.image();
    if (c.stale) {
      rec.set(Rec::R_CITY, "theirs");
      EXPECT_OK(file.put());
    }
    rec.set_image(expected);
    rec.set(Rec::R_CITY, "new");
    const int64_t before = testing::write_commits(dir, fed_to_file());
    bool changed = false;
    const Status st = c.remove ? file.compare_and_remove(c.recno, expected, changed)
                               : file.compare_and_put(c.recno, expected, changed);
    EXPECT_EQ(st.code(), c.code);
    EXPECT_EQ(changed, c.changed);
    const bool wrote = st.ok() && !changed;
    EXPECT_EQ(testing::write_commits(dir, fed_to_file()) - before, wrote ? 1 : 0);
    if (changed) {
      EXPECT_EQ(rec.trimmed(Rec::R_CITY), "theirs") << "the buffer shows what is stored";
    }
    EXPECT_EQ(file.pointer(), st.ok() && !(c.remove && wrote) ? c.recno : 0);
    if (c.city_after) {
      EXPECT_EQ(city(1), c.city_after);
    } else {
      EXPECT_EQ(file.get(1).code(), Code::kRecordNotFound);
    }
  }
  EXPECT_EQ(current_data().records_held(), 0);
}

// Another station in the file: a reader (SQLite's shared lock, which a
// commit waits for; the server has none) or a writer (the file's turn and
// SQLite's write lock, the file's lock on the server).
// Only what writes waits for them: a compare that finds the record changed
// is refused at once, and a write that changed nothing commits nothing.
TEST_P(CompareTest, OnlyWhatWritesWaitsForOtherStations) {
  current_data().set_lock_timeout_ms(300);
  enum class Op { kStaleCompare, kCompare, kRemoveNothing };
  struct Case {
    const char* name;
    bool writer;  // else a reader
    Op op;
    Code code;
    const char* city_after;
  };
  const Case cases[] = {
      {"reader, compare of a changed record", false, Op::kStaleCompare, Code::kOk, "theirs"},
      {"reader, compare that writes", false, Op::kCompare, Code::kFileLocked, "0"},
      {"reader, a removal of nothing", false, Op::kRemoveNothing, Code::kOk, "0"},
      {"writer, compare of a changed record", true, Op::kStaleCompare, Code::kOk, "theirs"},
      {"writer, compare that writes", true, Op::kCompare, Code::kFileLocked, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.writer && !sqlite()) continue;  // the server's reads keep no writer out
    EXPECT_OK(file.get(1));
    rec.set(Rec::R_CITY, "0");
    EXPECT_OK(file.put());
    const std::string expected = rec.image();
    if (c.op == Op::kStaleCompare) {
      rec.set(Rec::R_CITY, "theirs");
      EXPECT_OK(file.put());
    }
    std::unique_ptr<ChildStation> writer;
    sqlite3* reader = nullptr;
    if (c.writer) {
      writer = std::make_unique<ChildStation>([](int in, int out) {
        Record r(fed_to_file());
        DataFile f(current_data(), fed_to_file(), r);
        EXPECT_OK(f.share());
        EXPECT_OK(f.begin_batch());
        ChildStation::say(out, "B");
        ChildStation::hear(in);
        f.abandon_batch();
        return 0;
      });
      ASSERT_EQ(writer->receive(), 'B');
    } else {
      ASSERT_EQ(sqlite3_open((dir / "FED_TO.DAT").c_str(), &reader), SQLITE_OK);
      ASSERT_EQ(
          sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM records", nullptr, nullptr, nullptr),
          SQLITE_OK);
    }
    rec.set_image(expected);
    rec.set(Rec::R_CITY, "new");
    bool changed = false;
    int64_t removed = -1;
    Status st;
    if (c.op == Op::kRemoveNothing) {
      rec.set(Rec::R_NAME, "");  // no key below it
      st = file.remove_below_key(removed);
      EXPECT_EQ(removed, 0);
    } else {
      st = file.compare_and_put(1, expected, changed);
      EXPECT_EQ(changed, c.op == Op::kStaleCompare);
    }
    if (writer) {
      writer->send('e');
      EXPECT_EQ(writer->wait_exit(), 0);
    } else {
      sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_close(reader);
    }
    EXPECT_EQ(st.code(), c.code);
    EXPECT_EQ(city(1), c.city_after);
  }
}

// A record another station holds is waited for; what that station stored
// then shows as a change, and nothing is written over it.
TEST_P(CompareTest, WaitsForAnotherStationsHold) {
  ChildStation holder = testing::holder_station("from a");
  ASSERT_EQ(holder.receive(), 'H');
  ChildStation saver([&](int, int out) {
    Record r(fed_to_file());
    DataFile f(current_data(), fed_to_file(), r);
    EXPECT_OK(f.share());
    ChildStation::say(out, "S");
    r.set_image(opened);
    r.set(Rec::R_CITY, "from b");
    bool changed = false;
    const Status st = f.compare_and_put(1, opened, changed);
    ChildStation::say(out, std::to_string(st.number()) + " " + (changed ? "changed " : "same ") +
                               r.trimmed(Rec::R_CITY) + "\n");
    return 0;
  });
  ASSERT_EQ(saver.receive(), 'S');
  EXPECT_EQ(saver.receive(std::chrono::milliseconds(300)), -1) << "wrote a held record";
  holder.send('g');
  EXPECT_EQ(holder.line(), "0");
  EXPECT_EQ(saver.line(), "0 changed from a");
  EXPECT_EQ(city(1), "from a");
}

// Holds of live stations that follow one another on a record, each shorter
// than the lock timeout, are contention: a station waiting through all of
// them gets the record in the end and never "RECORD IS ALREADY HELD".
TEST_P(CompareTest, AWaiterThroughSuccessiveHoldsIsNotRefused) {
  current_data().set_lock_timeout_ms(400);
  ChildStation holder = testing::holder_station("unused");
  ASSERT_EQ(holder.receive(), 'H');
  ChildStation waiter([](int, int out) {
    Record r(fed_to_file());
    DataFile f(current_data(), fed_to_file(), r);
    EXPECT_OK(f.share());
    ChildStation::say(out, "S");
    EXPECT_OK(f.hold());
    const Status st = f.get(1);
    ChildStation::say(out, std::to_string(st.number()) + "\n");
    return 0;
  });
  ASSERT_EQ(waiter.receive(), 'S');
  // Each new token is another hold of a live holder (the holder station's
  // process), 150 ms each, 1.2 s in all.
  for (int i = 0; i < 8; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_EQ(testing::file_sql(dir, fed_to_file(), "UPDATE holds SET token = token + 1"), "");
  }
  ASSERT_EQ(testing::file_sql(dir, fed_to_file(), "DELETE FROM holds"), "");
  EXPECT_EQ(waiter.line(), "0");
}

// Writers waiting for one that has the file wait in its queue, not by
// polling, and each gets its write stored. The SQLite files give them
// their turns in the order they came; the server gives every waiter the
// file at once, and the writers of one record then meet at its row.
TEST_P(CompareTest, WritersWaitingForTheFileGoInTheOrderTheyCame) {
  auto waiting = [&] { return testing::writers_waiting(dir, fed_to_file()); };
  ChildStation batch([](int in, int out) {
    Record r(fed_to_file());
    DataFile f(current_data(), fed_to_file(), r);
    EXPECT_OK(f.share());
    EXPECT_OK(f.begin_batch());
    ChildStation::say(out, "B");
    if (ChildStation::hear(in) != 'c') return 1;
    return f.commit_batch().ok() ? 0 : 2;
  });
  ASSERT_EQ(batch.receive(), 'B');
  constexpr int kWriters = 4;
  std::vector<std::unique_ptr<ChildStation>> writers;
  for (int w = 1; w <= kWriters; ++w) {
    writers.push_back(std::make_unique<ChildStation>([w](int, int out) {
      Record r(fed_to_file());
      DataFile f(current_data(), fed_to_file(), r);
      EXPECT_OK(f.share());
      const Status st = f.update(1, [w](Record& x) {
        x.set(Rec::R_CITY, x.trimmed(Rec::R_CITY) + " " + std::to_string(w));
      });
      ChildStation::say(out, std::to_string(st.number()) + "\n");
      return 0;
    }));
    // The next one comes only once this one waits in line. A waiter leaves
    // the kernel's list for a moment when its timer wakes it: the count is
    // the one seen when it came to w.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int seen = 0;
    while ((seen = waiting()) != w && std::chrono::steady_clock::now() < until) {
      ASSERT_EQ(writers.back()->receive(std::chrono::milliseconds(2)), -1) << "did not wait";
    }
    ASSERT_EQ(seen, w);
  }
  batch.send('c');
  EXPECT_EQ(batch.wait_exit(), 0);
  for (auto& w : writers) EXPECT_EQ(w->line(), "0");
  std::string stored = city(1);
  if (!sqlite()) {
    std::vector<std::string> parts;
    std::istringstream in(stored);
    for (std::string p; in >> p;) parts.push_back(p);
    std::sort(parts.begin(), parts.end());
    stored.clear();
    for (const std::string& p : parts) stored += (stored.empty() ? "" : " ") + p;
  }
  EXPECT_EQ(stored, "0 1 2 3 4");
}

INSTANTIATE_TEST_SUITE_P(Stores, CompareTest, testing::kBothStores, testing::store_name);

}  // namespace
}  // namespace parcelo
