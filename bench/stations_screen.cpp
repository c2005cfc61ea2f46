/*
 * Reads a station's screen from its character cells, as a user would by eye. classify names the
 * screen that shows from fixed titles at fixed places, route_of gives the menu path to a task's
 * screen, and at tells whether that screen has been reached. Once there, read_form and the message
 * and list functions pick out the text. Rows and columns count from 1, as in Snapshot, and the
 * tables here must match the program's layout exactly.
 */
#include "stations_screen.h"

#include <iterator>

namespace parcelo::stations {
namespace {

// Screen positions of each form's fields, in record field order.
constexpr FieldPos kRecipFields[] = {{9, 29, 18},  {10, 29, 12}, {11, 29, 25}, {12, 29, 5},
                                     {13, 29, 31}, {14, 29, 15}, {15, 29, 2},  {16, 29, 5}};
constexpr FieldPos kFedFields[] = {{8, 31, 11},  {9, 31, 25}, {10, 31, 12},
                                   {11, 31, 30}, {12, 31, 5}, {13, 31, 30},
                                   {14, 31, 15}, {15, 31, 2}, {16, 31, 5}};
constexpr FieldPos kExpFields[] = {{8, 31, 12},  {9, 31, 26}, {10, 31, 30}, {11, 31, 30},
                                   {12, 31, 15}, {13, 31, 2}, {14, 31, 10}};
// Record order is not screen order here: the sixth field is on row 16 and the seventh on row 15.
constexpr FieldPos kCtlFields[] = {{7, 51, 10}, {9, 51, 10}, {10, 51, 8}, {12, 51, 3},
                                   {14, 51, 3}, {16, 51, 4}, {15, 51, 3}};

}  // namespace

// Indexed by position on the menu bar, the same number as Route::bar and View::pull_down;
// Route::item indexes items.
const PullDownPos kPullDowns[4] = {
    {4, {"Edit Fed Express Sender Info", "Edit Express Mail Sender Info", "Edit Recipients List"}},
    {21,
     {"Print Fed Express Labels from list", "Print Fed Express Labels one time",
      "Print Express Mail labels from list", "Print Express Mail labels one time"}},
    {38, {"Edit Program Options", "Edit Color Scheme"}},
    {71, {"Quit"}},
};
std::vector<FieldPos> fields_of(FileId f) {
  switch (f) {
    case FileId::kTo:
      return {std::begin(kRecipFields), std::end(kRecipFields)};
    case FileId::kFrom:
      return {std::begin(kFedFields), std::end(kFedFields)};
    case FileId::kMail:
      return {std::begin(kExpFields), std::end(kExpFields)};
    case FileId::kCtl:
      break;
  }
  return {std::begin(kCtlFields), std::end(kCtlFields)};
}

// Strips trailing blanks, so the tuple can be compared with a stored record. It reads the cells
// whatever shows, so form f must be on the screen.
Tuple read_form(const Snapshot& s, FileId f) {
  Tuple t;
  for (const FieldPos& p : fields_of(f)) t.push_back(s.value(p.row, p.col, p.width));
  return t;
}

// The recipient form has its message one row lower and one column further right. Blanks go from
// both ends, and an all-blank line gives an empty string.
std::string message_of(const Snapshot& s, FileId f) {
  std::string m = f == FileId::kTo ? s.text(7, 26, 30) : s.text(6, 25, 30);
  const size_t a = m.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  return m.substr(a, m.find_last_not_of(' ') - a + 1);
}

std::string stop_message(const Snapshot& s) {
  std::string m = s.value(11, 15, 50);
  const size_t a = m.find_first_not_of(' ');
  return a == std::string::npos ? "" : m.substr(a);
}

// The first match wins, so a program stop is reported even if a form's title matches too. Where
// text() is compared whole, the width must equal the title's length, as 16 for "Update Recipient".
View classify(const Snapshot& s) {
  View v;
  if (s.row_has(9, " Program Stop ")) {
    v.where = Where::kStop;
  } else if (s.text(6, 33, 16) == "Update Recipient") {
    v.where = Where::kRecipForm;
  } else if (s.text(5, 18, 43) == "Update Sender Information (Federal Express)") {
    v.where = Where::kFedForm;
  } else if (s.text(5, 20, 40) == "Update Sender Information (Express-Mail)") {
    v.where = Where::kExpForm;
  } else if (s.text(5, 30, 20) == "Edit Program Options") {
    v.where = Where::kOptions;
  } else if (s.row_has(3, "Display Recipients")) {
    v.where = Where::kList;
    v.list_mode = 1;
  } else if (s.row_has(3, "Choose Recipient  (Federal Express)")) {
    v.where = Where::kList;
    v.list_mode = 2;
  } else if (s.row_has(3, "Choose Recipient  (Express Mail)")) {
    v.where = Where::kList;
    v.list_mode = 3;
  } else {
    for (int i = 0; i < 4; ++i) {
      const PullDownPos& p = kPullDowns[i];
      // The first item's text at its own column identifies the open pull-down.
      if (s.text(7, p.col, static_cast<int>(p.items[0].size())) == p.items[0]) {
        v.where = Where::kPullDown;
        v.pull_down = i;
        return v;
      }
    }
    // Reached only when no pull-down matched, so kBar means a closed menu. Anything else stays
    // kUnknown.
    if (s.text(5, 4, 10) == "Edit Lists" && s.row_has(1, "Parcelo")) v.where = Where::kBar;
  }
  return v;
}

Route route_of(Target t) {
  switch (t) {
    case Target::kRecipList:
      return {0, 2};
    case Target::kFedList:
      return {1, 0};
    case Target::kExpList:
      return {1, 2};
    case Target::kFedForm:
      return {0, 0};
    case Target::kExpForm:
      return {0, 1};
    case Target::kOptions:
      break;
  }
  return {2, 0};
}

// The list modes 1 to 3 are the ones classify sets.
bool at(const View& v, Target t) {
  switch (t) {
    case Target::kRecipList:
      return v.where == Where::kList && v.list_mode == 1;
    case Target::kFedList:
      return v.where == Where::kList && v.list_mode == 2;
    case Target::kExpList:
      return v.where == Where::kList && v.list_mode == 3;
    case Target::kFedForm:
      return v.where == Where::kFedForm;
    case Target::kExpForm:
      return v.where == Where::kExpForm;
    case Target::kOptions:
      break;
  }
  return v.where == Where::kOptions;
}

// Found by colour, not text: screen row 7 gives 1 and row 18 gives 12.
int list_bar_row(const Snapshot& s) {
  for (int r = 0; r < kListRows; ++r)
    if (s.attr(kListTop + r, kListBarCol) == kListBar) return r + 1;
  return 0;
}
std::string list_name(const Snapshot& s, int bar_row) {
  return bar_row ? s.value(kListTop + bar_row - 1, kListNameCol, 18) : "";
}

}  // namespace parcelo::stations
