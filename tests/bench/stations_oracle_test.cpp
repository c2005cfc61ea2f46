// The load driver's oracle on small made-up runs: each case is a few
// stations' saves, the data before and after, and what the oracle must
// find.
#include "stations_oracle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parcelo::stations {
namespace {

// A recipient whose company carries `tag`; `street` tells versions of a
// record apart beyond their tags.
Tuple recipient(const std::string& tag, const std::string& street = "1 Main Street") {
  return {"HOT ALPHA", "212 555-0100", "Harbor " + tag, "", street, "Boston", "MA", "02110"};
}

// The first argument alone differs, which gives four distinct versions of a record. kInitial is
// the version in the data before every case; the others stand for later writes, or in one case for
// a record that no save wrote.
const std::string kInitial = make_tag(0, 0, 1);
const std::string kA = make_tag(1, 0, 1);
const std::string kB = make_tag(2, 0, 1);
const std::string kC = make_tag(3, 0, 1);

// Builds a save that ended with `outcome`. An add ignores `from` and leaves `before` empty, a
// delete ignores `to`, and `seen` is filled only when a tag is given, as the refusals do.
SaveRec save(int slot, Action action, const std::string& from, const std::string& to,
             Outcome outcome, const std::string& seen = "") {
  SaveRec s;
  s.slot = slot;
  // One number is enough because no slot saves twice within a case.
  s.seq = 1;
  s.file = FileId::kTo;
  s.action = action;
  if (action != Action::kAdd) s.before = recipient(from);
  // A delete writes no new version, so `after` repeats the record it removes.
  s.after = action == Action::kDelete ? s.before : recipient(to);
  s.ended = true;
  s.outcome = outcome;
  if (!seen.empty()) s.seen = recipient(seen);
  return s;
}

// Works on its own copy and clears only `ended`; the before and after records stay, so the oracle
// can still tell whether the save landed.
SaveRec unacknowledged(SaveRec s) {
  s.ended = false;
  return s;
}

struct Case {
  const char* name;
  std::vector<SaveRec> saves;
  std::vector<Tuple> final_records;
  Findings want;
};

// The counts are positional, and those left out must be zero: want(1, 0, 0, 1) expects one lost
// save and one fork, and nothing else.
Findings want(int lost, int half = 0, int unknown = 0, int forks = 0, int bad_refusals = 0,
              int unacknowledged = 0, int landed = 0) {
  Findings f;
  f.lost = lost;
  f.half_written = half;
  f.unknown_records = unknown;
  f.forks = forks;
  f.bad_refusals = bad_refusals;
  f.unacknowledged = unacknowledged;
  f.unacknowledged_landed = landed;
  return f;
}

TEST(StationsOracle, FindsWhatARunDid) {
  using enum Action;
  using enum Outcome;
  // In the second case both saves start from kInitial and both are stored, which is one fork; the
  // data ends with kB, so the save of kA is the one lost. In the fourth, slot 3 started from kB
  // yet its refusal shows the older kA, which makes the refusal bad.
  const std::vector<Case> cases = {
      {"a chain of changes",
       {save(1, kChange, kInitial, kA, kStored), save(2, kChange, kA, kB, kStored)},
       {recipient(kB)},
       want(0)},
      {"a change stored over another it never saw",
       {save(1, kChange, kInitial, kA, kStored), save(2, kChange, kInitial, kB, kStored)},
       {recipient(kB)},
       want(1, 0, 0, 1)},
      {"a refusal showing the change that won",
       {save(1, kChange, kInitial, kA, kStored), save(2, kChange, kInitial, kB, kRefused, kA)},
       {recipient(kA)},
       want(0)},
      {"a refusal showing an older version",
       {save(1, kChange, kInitial, kA, kStored), save(2, kChange, kA, kB, kStored),
        save(3, kChange, kB, kC, kRefused, kA)},
       {recipient(kB)},
       want(0, 0, 0, 0, 1)},
      {"a record not as its save wrote it",
       {save(1, kChange, kInitial, kA, kStored)},
       {recipient(kA, "2 Main Street")},
       want(0, 1)},
      {"a record no save wrote",
       {save(1, kChange, kInitial, kA, kStored)},
       {recipient(kA), recipient(kC)},
       want(0, 0, 1)},
      {"a stored delete whose record is still there",
       {save(1, kDelete, kInitial, "", kStored)},
       {recipient(kInitial)},
       want(1)},
      {"a delete, then a change that started before it added anew",
       {save(1, kDelete, kInitial, "", kStored), save(2, kChange, kInitial, kA, kStored)},
       {recipient(kA)},
       want(0)},
      {"a killed station's save that landed",
       {unacknowledged(save(1, kChange, kInitial, kA, kFailed))},
       {recipient(kA)},
       want(0, 0, 0, 0, 0, 1, 1)},
      {"a killed station's save that did not",
       {unacknowledged(save(1, kChange, kInitial, kA, kFailed))},
       {recipient(kInitial)},
       want(0, 0, 0, 0, 0, 1, 0)},
      {"an add that vanished", {save(1, kAdd, "", kA, kStored)}, {recipient(kInitial)}, want(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StationLog log;
    log.saves = c.saves;
    // Each case starts from this one record, so a case whose saves leave it alone must list it
    // again in its final records.
    const Contents initial = {{FileId::kTo, {recipient(kInitial)}}};
    const Contents final_data = {{FileId::kTo, c.final_records}};
    const Findings f = judge(initial, final_data, {log});
    // The oracle's explanations are only printed when a count differs; their wording is not
    // checked.
    std::string details;
    for (const std::string& d : f.details) details += d + "\n";
    EXPECT_EQ(f.lost, c.want.lost) << details;
    EXPECT_EQ(f.half_written, c.want.half_written) << details;
    EXPECT_EQ(f.unknown_records, c.want.unknown_records) << details;
    EXPECT_EQ(f.forks, c.want.forks) << details;
    EXPECT_EQ(f.bad_refusals, c.want.bad_refusals) << details;
    EXPECT_EQ(f.unacknowledged, c.want.unacknowledged) << details;
    EXPECT_EQ(f.unacknowledged_landed, c.want.unacknowledged_landed) << details;
  }
}

// The log lines a station writes read back as the saves they describe,
// field texts with blanks and commas included.
TEST(StationsOracle, ReadsTheLogBack) {
  // Four fields instead of a recipient's eight, with a comma, a blank, a percent sign and an empty
  // text among them.
  const Tuple t = {"A, B", "", "100% done", "x"};
  Tuple back;
  ASSERT_TRUE(decode_tuple(encode_tuple(t), back));
  EXPECT_EQ(back, t);
  // The company text has the same form that recipient() builds, so this is how a tag is found
  // again in a record.
  EXPECT_EQ(tag_in("Harbor " + kA), kA);
  EXPECT_EQ(tag_in("no tag"), "");
}

}  // namespace
}  // namespace parcelo::stations
