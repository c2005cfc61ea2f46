// A hold whose release fails while the data directory is away (a share
// that drops out and comes back) is not forgotten: the station's next hold
// on the file, or its close, takes it out of the file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "recfile/record_file.h"
#include "support/both_stores.h"
#include "support/expect_ok.h"
#include "support/store_sql.h"
#include "support/temp_dir.h"

namespace parcelo {
namespace {

using testing::current_data;
using testing::TempDir;

std::vector<int64_t> held_records(const TempDir& dir) {
  return testing::held_records(dir, fed_to_file());
}

TEST(RecordRelease, AHoldWhoseReleaseFailedLeavesWithTheNextHoldOrTheClose) {
  for (bool by_close : {true, false}) {
    SCOPED_TRACE(by_close ? "close" : "next hold");
    TempDir dir;
    Record rec(fed_to_file());
    DataFile f(current_data(), fed_to_file(), rec);
    EXPECT_OK(f.create());
    EXPECT_OK(f.share());
    for (const char* name : {"ADAMS", "BAKER"}) {
      rec.clear();
      rec.set(Rec::R_NAME, name);
      Status f_st = f.add();
      ASSERT_EQ(f_st.number(), 0) << f_st.text();
    }
    EXPECT_OK(f.hold());
    Status f_st = f.get(1);
    ASSERT_EQ(f_st.number(), 0) << f_st.text();

    const std::string away = dir.path().string() + ".away";
    ASSERT_EQ(rename(dir.path().c_str(), away.c_str()), 0);
    f_st = f.release();
    const int code = f_st.number();
    ASSERT_EQ(rename(away.c_str(), dir.path().c_str()), 0);
    ASSERT_NE(code, 0) << "the release could write while the directory was away";
    ASSERT_EQ(held_records(dir), std::vector<int64_t>{1});

    if (by_close) {
      f.close();
      EXPECT_TRUE(held_records(dir).empty());
    } else {
      EXPECT_OK(f.hold());
      f_st = f.get(2);
      ASSERT_EQ(f_st.number(), 0) << f_st.text();
      EXPECT_EQ(held_records(dir), std::vector<int64_t>{2});
      EXPECT_OK(f.release());
      EXPECT_TRUE(held_records(dir).empty());
    }
  }
}

// The process-wide count of held records that the key wait checks: every
// way a hold ends takes it off, and in debug builds a wait for a key with a
// record held ends the process.
class HeldRecords : public ::testing::TestWithParam<testing::StoreKind> {};

TEST_P(HeldRecords, AreCountedUntilTheHoldEnds) {
  struct Case {
    const char* name;
    Status (*end)(DataFile&);
  } cases[] = {
      {"release", [](DataFile& f) { return f.release(); }},
      {"put", [](DataFile& f) { return f.put(); }},
      {"remove", [](DataFile& f) { return f.remove(); }},
      {"close",
       [](DataFile& f) {
         f.close();
         return Status();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir(GetParam());
    if (!dir.unavailable().empty()) GTEST_SKIP() << dir.unavailable();
    Record rec(fed_to_file());
    DataFile f(current_data(), fed_to_file(), rec);
    EXPECT_OK(f.create());
    EXPECT_OK(f.share());
    rec.set(Rec::R_NAME, "ADAMS");
    EXPECT_OK(f.add());
    ASSERT_EQ(current_data().records_held(), 0);
    EXPECT_OK(f.hold());
    Status f_st = f.get(1);
    ASSERT_EQ(f_st.number(), 0) << f_st.text();
    EXPECT_EQ(current_data().records_held(), 1);
#ifndef NDEBUG
    EXPECT_DEATH(current_data().at_key_wait(), "a record is held across a wait for a key");
#endif
    f_st = c.end(f);
    EXPECT_EQ(f_st.number(), 0) << f_st.text();
    EXPECT_EQ(current_data().records_held(), 0);
    current_data().at_key_wait();  // nothing held: no check fails
  }
}

// A write of another record than the held one leaves that hold as it was,
// in the file and in memory alike; the held record's own write ends it.
class HoldTest : public testing::StoreTest {};

TEST_P(HoldTest, AWriteOfAnotherRecordKeepsTheHold) {
  Record rec(fed_to_file());
  DataFile f(dir.data(), fed_to_file(), rec);
  ASSERT_OK(f.create());
  ASSERT_OK(f.share());
  for (const char* name : {"ADAMS", "BAKER"}) {
    rec.clear();
    rec.set(Rec::R_NAME, name);
    ASSERT_OK(f.add());
  }
  ASSERT_OK(f.hold());
  ASSERT_OK(f.get(1));
  ASSERT_OK(f.get(2));  // read without a hold: record 2 is current
  rec.set(Rec::R_CITY, "Elsewhere");
  ASSERT_OK(f.put());
  EXPECT_EQ(held_records(dir), std::vector<int64_t>{1});
  EXPECT_EQ(dir.data().records_held(), 1);
  ASSERT_OK(f.get(1));
  ASSERT_OK(f.put());
  EXPECT_TRUE(held_records(dir).empty());
  EXPECT_EQ(dir.data().records_held(), 0);
}

INSTANTIATE_TEST_SUITE_P(Stores, HeldRecords, testing::kBothStores, testing::store_name);
INSTANTIATE_TEST_SUITE_P(Stores, HoldTest, testing::kBothStores, testing::store_name);

}  // namespace
}  // namespace parcelo
