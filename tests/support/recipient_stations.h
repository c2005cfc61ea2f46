// Other stations on the recipient file for the tests, each a forked child
// (support/station.h), and what the tests read of the file around them.
#pragma once

#include <sqlite3.h>

#include <string>

#include "recfile/record_file.h"
#include "support/expect_ok.h"
#include "support/station.h"
#include "support/temp_dir.h"

namespace parcelo::testing {

// Records in the file, counted in key order.
inline int record_count(DataFile& f) {
  int n = 0;
  f.set_start();
  while (f.next().ok()) ++n;
  return n;
}

// Holds record 1 while the test acts: says 'H' once it holds the record,
// and on 'g' stores `city` and reports its put's status number on a line.
inline ChildStation holder_station(const std::string& city) {
  return ChildStation([city](int in, int out) {
    Record r(fed_to_file());
    DataFile f(current_data(), fed_to_file(), r);
    EXPECT_OK(f.share());
    EXPECT_OK(f.hold());
    Status f_st = f.get(1);
    if (f_st.number() != 0) return 1;
    ChildStation::say(out, "H");
    if (ChildStation::hear(in) != 'g') return 2;
    r.set(Rec::R_CITY, city);
    f_st = f.put();
    ChildStation::say(out, std::to_string(f_st.number()) + "\n");
    return 0;
  });
}

// Says 'R' once it shares the file, then counts the recipients on every
// 'c' (a line each) and ends on anything else.
inline ChildStation counting_station() {
  return ChildStation([](int in, int out) {
    Record r(fed_to_file());
    DataFile f(current_data(), fed_to_file(), r);
    Status f_st = f.share();
    if (f_st.number() != 0) return 1;
    ChildStation::say(out, "R");
    for (char c; (c = ChildStation::hear(in)) == 'c';)
      ChildStation::say(out, std::to_string(record_count(f)) + "\n");
    return 0;
  });
}

// What SQLite's integrity check says of the recipient file ("ok").
inline std::string recipient_file_integrity() {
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

}  // namespace parcelo::testing
