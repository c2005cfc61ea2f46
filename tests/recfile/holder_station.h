// Another station that holds record 1 of the recipient file while the test
// acts: it says 'H' once it holds the record, and on 'g' stores `city` and
// reports its put's status number on a line.
#pragma once

#include <string>

#include "recfile/record_file.h"
#include "support/expect_ok.h"
#include "support/station.h"
#include "support/temp_dir.h"

namespace parcelo::testing {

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

}  // namespace parcelo::testing
