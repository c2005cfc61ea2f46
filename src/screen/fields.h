// The fields of a screen: one type for each kind, and the builders that
// the screen tables call to make them. Positions are window-relative,
// counted from 1.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace parcelo {

class Record;

// A variable a field shows and updates: a fixed-width byte string.
struct Var {
  std::function<std::string()> get;
  std::function<void(const std::string&)> set;
  explicit operator bool() const { return static_cast<bool>(get); }
};
Var var_of(std::string& s);        // the string keeps its width
Var var_of(Record& r, int field);  // a field of a record buffer

// No picture: completes at once, reads no key, keeps the last key code.
struct Placeholder {};

enum class Picture {
  kText,     // `width` characters
  kPattern,  // `pattern`: '#' digit positions, other characters fixed
  kDate,     // "mm/dd/yy" (month's leading zero shown blank); blank is date 0
};

// How an entry field edits and shows its value.
struct EntryOptions {
  bool overwrite = false;     // typing replaces, whatever the insert state
  bool left_justify = false;  // blanks in front are dropped on completion
  bool required = false;      // may not be completed blank
  // Takes control characters (0-31, 127), as typed with Ctrl-V or Ctrl-Q:
  // only the fields of printer codes. Elsewhere they are refused with a
  // beep, so that no address can carry one onto a label.
  bool controls = false;
  uint8_t attr = 0x3F;       // shown
  uint8_t edit_attr = 0x70;  // while being edited
};

// A text, pattern or date picture bound to a variable.
struct EntryField {
  Picture picture = Picture::kText;
  int width = 0;        // cells: the text's width, the pattern's length, 8 for a date
  std::string pattern;  // kPattern only
  Var var;
  EntryOptions options;
};

struct MenuItem {
  std::string text;      // also the value stored in the value variable
  int row = 0, col = 0;  // where the item is drawn
  uint8_t attr = 0x1B;
  uint8_t highlight_attr = 0x31;
};

// Items; Enter chooses. The value variable (`var`, optional) picks the item
// highlighted on entry (the one whose text equals it, else the first) and
// takes the chosen item's text. `width` > 0 shows the variable's value at
// the field's row/col, in `attr` (`edit_attr` while the menu is active).
// With `wrap`, Up and Down wrap in a column, and Down with nothing below
// chooses; without it Down with nothing below completes without a choice.
// Left and Right always wrap along a row.
struct MenuField {
  std::vector<MenuItem> items;
  Var var;
  bool wrap = false;
  int width = 0;
  uint8_t attr = 0x3F, edit_attr = 0x70;
  // Shows the highlighted item's name (item_names when set, else its text),
  // padded to `name_width`, in name_active_attr while the menu is active,
  // else name_attr. name_width 0: none.
  int name_row = 0, name_col = 0, name_width = 0;
  std::vector<std::string> item_names;
  uint8_t name_active_attr = 0x70, name_attr = 0x07;
};

// Shows `prompt` in `attr`, waits for one key: Esc and Up go back, any
// other forward.
struct KeyWaitField {
  std::string prompt;
  uint8_t attr = 0x3F;
};

// The scrolling list: a bar over `rows` rows of `width` cells. A row is
// blank when all its cells are blanks. The bar shows the cells with
// foreground and background swapped.
struct ListField {
  int width = 0;
  int rows = 0;
};

struct Field {
  int row = 1, col = 1;
  std::string help;  // help window name; empty: the screen's
  std::variant<Placeholder, EntryField, MenuField, KeyWaitField, ListField> kind;

  template <class Kind>
  const Kind* as() const {
    return std::get_if<Kind>(&kind);
  }
};

// --- Builders ---
Field placeholder(int row, int col, std::string help = {});
Field text_field(int row, int col, int width, Var var, EntryOptions options = {},
                 std::string help = {});
Field pattern_field(int row, int col, std::string pattern, Var var, EntryOptions options = {},
                    std::string help = {});
Field date_field(int row, int col, Var var, EntryOptions options = {}, std::string help = {});
Field menu_field(int row, int col, MenuField menu, std::string help = {});
Field key_wait(int row, int col, std::string prompt = {}, uint8_t attr = 0x3F,
               std::string help = {});
Field list_field(int row, int col, int width, int rows);

}  // namespace parcelo
