// Which CSV columns hold which recipient field, matched from the header of
// the exports people have (Google Contacts, Outlook, Thunderbird, plain
// spreadsheet headings) without regard to case, blanks and punctuation,
// and changed with --map.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "recipients/internal/csv.h"
#include "recipients/internal/recipient_rules.h"

namespace parcelo::recipients {

// One --map COLUMN=FIELD.
struct ColumnMap {
  std::string column;
  std::string field;
};

// Reads "COLUMN=FIELD" (split at the last '='); a failure when it is not
// of that form or FIELD is not one of kMapFields.
Status parse_map(const std::string& arg, ColumnMap& out);
inline constexpr const char* kMapFields =
    "name, first, middle, last, company, department, phone, street, street2, city, state, zip, "
    "ignore";

// A heading without case, blanks and punctuation: "ZIP/Postal Code" -> "zippostalcode".
std::string heading_key(const std::string& heading);

// The header the program's own export writes.
inline constexpr const char* kExportHeadings[] = {"Name",   "Phone", "Company", "Department",
                                                  "Street", "City",  "State",   "ZIP"};

class ColumnPlan {
 public:
  enum class Result { kOk, kNoNameColumn, kUnknownMapColumn };
  // Matches `headings`, then applies `maps` (each takes its column away
  // from what it matched and gives it to its field, before any other
  // column of that field). A failure, saying which, when no column gives
  // a name (a full name, or a first or last name: `result` kNoNameColumn)
  // or a map names a column the header lacks (kUnknownMapColumn).
  Status plan(const std::vector<std::string>& headings, const std::vector<ColumnMap>& maps,
              Result& result);

  // The recipient fields of one row. Of several phone columns or address
  // column groups the first one filled in is taken in this order: mapped,
  // work/business, plain headings, numbered (a numbered one labelled work
  // counts as work), mobile, home, other. Google's " ::: " lists give their
  // first value; line breaks in a street column are street lines.
  void extract(const CsvRow& row, Candidate& c) const;

  // What each matched heading became, "Heading -> field", for messages and tests.
  std::vector<std::string> matches() const;
  // The headings of the columns no field takes, quoted for the summary.
  std::vector<std::string> unused() const;

 private:
  enum Part { kStreet, kStreet2, kStreet3, kExtended, kPoBox, kCity, kState, kZip, kParts };
  struct Source {
    int col = -1;
    int priority = 0;
    int type_col = -1;  // a label column ("Work", "Home") that changes the priority per row
  };
  struct Address {
    int priority = 0;
    int type_col = -1;
    std::string label;  // for the report: "work", "home", "address 2" ...
    std::array<int, kParts> col;
    Address() { col.fill(-1); }
  };
  Address& address_group(int priority, int type_col);
  // The columns whose headings (as heading_key()s) say their fields.
  void match(const std::vector<std::string>& keys);
  void take_known(int col, int target, int priority);
  // A --map: `col` for `field`, before any column matched by its heading.
  void apply_map(int col, const std::string& field);
  void forget(int col);
  static int row_priority(const CsvRow& row, int priority, int type_col, bool& skip);

  std::vector<std::string> headings_;
  std::vector<Source> full_name_, company_, department_, phone_;
  int first_ = -1, middle_ = -1, last_ = -1;
  std::vector<Address> addresses_;
  bool exact_ = false;  // the header of the program's own export
  // The address groups a row fills in, kept from one row to the next for their room.
  mutable std::vector<std::pair<int, const Address*>> given_;
};

}  // namespace parcelo::recipients
