// The records the golden labels were made from (tests/golden/
// make_label_goldens.py holds the same values), and the golden files.
#pragma once

#include <string>

#include "records/layout.h"
#include "support/temp_dir.h"

namespace parcelo::testing {

// The path is built from the source directory macro, so it does not depend on the current
// directory.
inline std::string golden(const std::string& name) {
  return read_file(std::filesystem::path(PARCELO_SOURCE_DIR) / "tests" / "golden" / name);
}

// Clearing first keeps fields that are not set here from carrying over earlier content. Tests
// change single options after this call.
inline void fill_ctl(Record& ctl, std::string_view device = "LBL") {
  ctl.clear();
  ctl.set(Ctl::PRN_10CPI, "\x1bP\x12");
  // The literal is split because F is a hex digit: written together, "\x1bF" would be read as one
  // escape. H and G are not hex digits and need no split.
  ctl.set(Ctl::PRN_UNCOMP,
          "\x1b"
          "F\x1bH\x1b-\x01\x0f\x1bG");
  // The same day as label_date() below, as text.
  ctl.set(Ctl::LABEL_DATE, " 3/07/94");
  ctl.set(Ctl::FED_SENDER, "Yes");
  ctl.set(Ctl::EXP_SENDER, "Yes");
  ctl.set(Ctl::DEVICE, device);
  ctl.set(Ctl::SAVE_ONETIME, "No");
}

// Tests pass 0 in its place to get a label without a date.
inline int32_t label_date() {
  return day_number(1994, 3, 7);
}

// The \x81 in the name is a single raw byte above ASCII, not UTF-8, and has to reach the label
// unchanged.
inline void fill_fed_sender(Record& r) {
  r.clear();
  r.set(Fed::ACCOUNT, "1234-5678-9");
  r.set(Fed::F_NAME, "J\x81rgen M\x81ller");
  r.set(Fed::F_PHONE, "212 555-0134");
  r.set(Fed::F_COMPANY, "Parcelo Shipping Supplies Inc.");
  r.set(Fed::F_DEPT, "3-FL");
  r.set(Fed::F_STREET, "1200 Avenue of the Americas");
  r.set(Fed::F_CITY, "New York");
  r.set(Fed::F_STATE, "NY");
  r.set(Fed::F_ZIP, "10036");
}

// Phone and department stay empty here. The name sorts before the first sender's, so this label
// prints first even when the record is added second; tests that act during the first label look
// for this name.
inline void fill_fed_second(Record& r) {
  r.clear();
  r.set(Fed::ACCOUNT, "9876-5432-1");
  r.set(Fed::F_NAME, "Abigail Archer");
  r.set(Fed::F_COMPANY, "Archer Freight");
  r.set(Fed::F_STREET, "9 Elm Row");
  r.set(Fed::F_CITY, "Boston");
  r.set(Fed::F_STATE, "MA");
  r.set(Fed::F_ZIP, "02108");
}

// Sorts last of the three senders, so adding it first shows that labels follow name order and not
// the order of adding.
inline void fill_fed_third(Record& r) {
  r.clear();
  r.set(Fed::ACCOUNT, "5555-4444-3");
  r.set(Fed::F_NAME, "Mona Mills");
  r.set(Fed::F_PHONE, "617 555-0101");
  r.set(Fed::F_COMPANY, "Mills & Sons");
  r.set(Fed::F_DEPT, "7");
  r.set(Fed::F_STREET, "77 Mill Lane");
  r.set(Fed::F_CITY, "Lowell");
  r.set(Fed::F_STATE, "MA");
  r.set(Fed::F_ZIP, "01852");
}

// Differs from the other carrier's sender in its account format and its nine-digit ZIP code.
inline void fill_exp_sender(Record& r) {
  r.clear();
  r.set(Exp::ACCOUNT, "X123-456-789");
  r.set(Exp::F_NAME, "J\x81rgen M\x81ller");
  r.set(Exp::F_COMPANY, "Parcelo Shipping Supplies Inc.");
  r.set(Exp::F_STREET, "1200 Avenue of the Americas");
  r.set(Exp::F_CITY, "New York");
  r.set(Exp::F_STATE, "NY");
  r.set(Exp::F_ZIP, "10036-4003");
}

// As with the other carrier, the second sender sorts ahead of the first.
inline void fill_exp_second(Record& r) {
  r.clear();
  r.set(Exp::ACCOUNT, "X987-654-321");
  r.set(Exp::F_NAME, "Abigail Archer");
  r.set(Exp::F_COMPANY, "Archer Freight");
  r.set(Exp::F_STREET, "9 Elm Row");
  r.set(Exp::F_CITY, "Boston");
  r.set(Exp::F_STATE, "MA");
  r.set(Exp::F_ZIP, "02108-1234");
}

// Every field set here has a value, so tests for missing data overwrite single fields, such as the
// phone with zeros.
inline void fill_recipient(Record& r) {
  r.clear();
  r.set(Rec::R_NAME, "Margaret Whitfield");
  r.set(Rec::R_PHONE, "415 555-0199");
  r.set(Rec::R_COMPANY, "Golden Gate Print Works");
  r.set(Rec::R_DEPT, "B12");
  r.set(Rec::R_STREET, "455 Market Street, Suite 1900");
  r.set(Rec::R_CITY, "San Francisco");
  r.set(Rec::R_STATE, "CA");
  r.set(Rec::R_ZIP, "94105");
}

// Phone, company and department are left empty; the clear matters because this can refill a buffer
// that still holds the first recipient.
inline void fill_second_recipient(Record& r) {
  r.clear();
  r.set(Rec::R_NAME, "Bo Li");
  r.set(Rec::R_STREET, "1 Main St");
  r.set(Rec::R_CITY, "Reno");
  r.set(Rec::R_STATE, "NV");
  r.set(Rec::R_ZIP, "89501");
}

}  // namespace parcelo::testing
