// A station's hold cleared by another station (it stayed quiet past the
// lock timeout), then its save: the same answers on both stores.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "recfile/record_file.h"
#include "support/both_stores.h"
#include "support/expect_ok.h"
#include "support/station.h"
#include "support/temp_dir.h"

namespace parcelo {
namespace {

using testing::ChildStation;
using testing::TempDir;

// A station whose hold another station cleared (it stayed quiet past the
// lock timeout) saves as the record form does, with one compare_and_put:
// the record as stored decides, the same on both stores.
class LostHoldTest : public ::testing::TestWithParam<testing::StoreKind> {};

TEST_P(LostHoldTest, SaveAfterItsHoldWasClearedIsJudgedByTheRecordAsStored) {
  enum class Then { kWrites, kHoldsOn, kLeaves };
  const struct {
    const char* name;
    Then other;
    Code code;
    bool changed;
    const char* city;  // record 1's afterwards
  } cases[] = {
      {"the other station changed it", Then::kWrites, Code::kOk, true, "Theirs"},
      {"the other station holds it, working on", Then::kHoldsOn, Code::kRecordHeld, false, "0"},
      {"nobody changed it", Then::kLeaves, Code::kOk, false, "Mine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir(GetParam());
    if (!dir.unavailable().empty()) GTEST_SKIP() << dir.unavailable();
    DataDirectory& data = dir.data();
    data.set_lock_timeout_ms(300);
    Record rec(fed_to_file());
    DataFile file(data, fed_to_file(), rec);
    ASSERT_OK(file.create());
    ASSERT_OK(file.share());
    rec.set(Rec::R_NAME, "hot");
    rec.set(Rec::R_CITY, "0");
    ASSERT_OK(file.add());
    ASSERT_OK(file.hold());
    ASSERT_OK(file.get(1));
    const std::string opened = rec.image();

    const std::filesystem::path path = dir.path();
    const Then then = c.other;
    ChildStation other([path, then](int in, int out) {
      DataDirectory d(path);
      d.set_lock_timeout_ms(300);
      Record r(fed_to_file());
      DataFile f(d, fed_to_file(), r);
      // The first station stays quiet: its hold is cleared after the timeout.
      Status st = f.share();
      if (st.ok()) st = f.hold();
      if (st.ok()) st = f.get(1);
      ChildStation::say(out, "took " + std::to_string(st.number()) + "\n");
      if (then == Then::kWrites) {
        r.set(Rec::R_CITY, "Theirs");
        st = f.put();
      } else if (then == Then::kLeaves) {
        st = f.release();
      } else {
        while (!ChildStation::told(in)) f.get(1).ignore();  // beats its hold
        ChildStation::hear(in);
        st = f.release();
      }
      ChildStation::say(out, std::to_string(st.number()) + "\n");
      ChildStation::hear(in);
      return 0;
    });
    ASSERT_EQ(other.line(), "took 0");
    if (then != Then::kHoldsOn) {
      ASSERT_EQ(other.line(), "0");
    }
    rec.set_image(opened);
    rec.set(Rec::R_CITY, "Mine");
    bool changed = false;
    const Status st = file.compare_and_put(1, opened, changed);
    EXPECT_EQ(st.code(), c.code) << st;
    EXPECT_EQ(changed, c.changed);
    if (changed) {
      EXPECT_EQ(rec.trimmed(Rec::R_CITY), "Theirs") << "the stored record is shown";
    }
    EXPECT_EQ(data.records_held(), 0);
    if (then == Then::kHoldsOn) {
      other.send('r');
      EXPECT_EQ(other.line(), "0");
    }
    ASSERT_OK(file.get(1));
    EXPECT_EQ(rec.trimmed(Rec::R_CITY), c.city);
    other.send('q');
    EXPECT_EQ(other.wait_exit(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, LostHoldTest, testing::kBothStores, testing::store_name);

}  // namespace
}  // namespace parcelo
