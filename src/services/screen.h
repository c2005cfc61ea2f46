// Screen services: the 80 x 25 cell screen, windows, fields and the accept
// loop, help windows, the stop prompt, the keyboard and the clock.
//
// Procedures describe a screen as data (ScreenDef: position, base colour,
// painted elements, fields), open it with a ScreenGuard, and run accept()
// in a loop, reading field(), keycode() and choice() after each return.
// Every colour written passes through the colour translation table.
//
// Rows and columns count from 1: screen positions from the top left of the
// screen, positions inside a ScreenDef from the window's top-left cell.
// Texts are code page 437 byte strings.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "services/terminal.h"

namespace parcelo {

class Record;

using Palette = std::array<uint8_t, 32>;
Palette identity_palette();  // bytes 0..31
// The attribute shown for `attr` under `palette`: foreground through byte
// f (f+16 when blinking), blink from bit 4 of that byte, background through
// the low 3 bits of byte b.
uint8_t translate(const Palette& palette, uint8_t attr);

// A variable a field shows and updates: a fixed-width byte string.
struct Var {
  std::function<std::string()> get;
  std::function<void(const std::string&)> set;
  explicit operator bool() const { return static_cast<bool>(get); }
};
Var var_of(std::string& s);        // the string keeps its width
Var var_of(Record& r, int field);  // a field of a record buffer

// Painted elements of a screen, drawn in order when it opens.
struct Paint {
  enum class Kind {
    kArea,       // fill height x width with `ch` in `attr`
    kDoubleBox,  // double-line frame around height x width
    kSingleBox,  // single-line frame
    kText,       // `text` at row/col in `attr`
    kShadow,     // drop shadow: the window's last row and column (see ScreenDef)
  };
  Kind kind;
  int row = 1, col = 1, height = 1, width = 1;
  uint8_t attr = 0x07;
  uint8_t ch = ' ';
  std::string text;
};
Paint area(int row, int col, int height, int width, uint8_t attr, uint8_t ch = ' ');
Paint double_box(int row, int col, int height, int width, uint8_t attr);
Paint single_box(int row, int col, int height, int width, uint8_t attr);
Paint text(int row, int col, uint8_t attr, std::string_view s);

enum class FieldKind {
  kPlaceholder,  // no picture: completes at once, reads no key, keeps the last key code
  kEntry,        // text, pattern or date picture bound to a variable
  kMenu,         // items; Enter chooses
  kKeyWait,      // shows a prompt, waits for one key: Esc, Up go back, others forward
  kList,         // the scrolling list field (bar over rows of a list area)
};

enum class Picture {
  kText,     // `width` characters
  kPattern,  // `pattern`: '#' digit positions, other characters fixed
  kDate,     // "mm/dd/yy" (month's leading zero shown blank); blank is date 0
};

struct MenuItem {
  std::string text;      // also the value stored in the value variable
  int row = 0, col = 0;  // window-relative; where the item is drawn
  uint8_t attr = 0x1B;
  uint8_t highlight_attr = 0x31;
};

struct Field {
  FieldKind kind = FieldKind::kPlaceholder;
  int row = 1, col = 1;  // window-relative
  int width = 0;
  std::string help;  // help window name; empty: the screen's

  // Entry fields.
  Picture picture = Picture::kText;
  std::string pattern;
  Var var;
  bool overwrite = false;
  bool numlock = false;
  bool left_justify = false;
  bool required = false;
  // Takes control characters (0-31, 127), as typed with Ctrl-V or Ctrl-Q:
  // only the fields of printer codes. Elsewhere they are refused with a
  // beep, so that no address can carry one onto a label.
  bool controls = false;
  uint8_t attr = 0x3F;       // shown
  uint8_t edit_attr = 0x70;  // while being edited

  // Menu fields. The value variable (`var`, optional) picks the item
  // highlighted on entry (the one whose text equals it, else the first) and
  // takes the chosen item's text. `width` > 0 shows the variable's value at
  // row/col, in `attr` (`edit_attr` while the menu is active). With `wrap`, Up and Down wrap in a
  // column, and Down with nothing below chooses; without it Down with nothing below completes
  // without a choice. Left and Right always wrap along a row.
  std::vector<MenuItem> items;
  bool wrap = false;
  // Shows the highlighted item's `text` (padded to `name_width`) while the
  // menu is active, in name_active_attr, else name_attr. name_width 0: none.
  int name_row = 0, name_col = 0, name_width = 0;
  std::vector<std::string> item_names;  // shown instead of the item text when set
  uint8_t name_active_attr = 0x70, name_attr = 0x07;

  // Key-wait fields: `prompt` at row/col in attr.
  std::string prompt;

  // List fields: `list_rows` rows of `width` cells from row/col; a row is
  // blank when all its cells are blanks. The bar shows the cells with
  // foreground and background swapped.
  int list_rows = 0;
};

Field placeholder(int row, int col, std::string help = {});

struct ScreenDef {
  int row = 1, col = 1;  // top-left screen cell
  int height = kRows, width = kCols;
  uint8_t base_attr = 0x07;
  // The last column (rows 2..height) and last row (columns 2..width) are a
  // drop shadow: characters beneath kept, shown in 0x08; the two other
  // corners keep what is beneath. The base colour fills the rest.
  bool shadow = false;
  bool clear = true;  // false: nothing is blanked at opening (paints only)
  std::string help;
  std::vector<Paint> paints;
  std::vector<Field> fields;  // field numbers are 1-based indexes into this
};

// Ends every procedure in progress (thrown through them; windows close).
struct ProgramEnd {};
// Drops every screen and procedure and runs `top` instead (GO_DOS).
struct Restart {
  std::function<void()> top;
};

class Screens {
 public:
  Screens(Terminal& terminal, Clock& clock);
  ~Screens();
  Screens(const Screens&) = delete;
  Screens& operator=(const Screens&) = delete;

  // Runs `top` as the program's top procedure: ends normally when it
  // returns or on ProgramEnd; a Restart runs its procedure as the new top.
  void run(const std::function<void()>& top);
  void restart(std::function<void()> top);  // throws Restart
  [[noreturn]] void end_program();          // throws ProgramEnd

  // --- Screens (windows) ---
  // Saves what lies beneath, draws the screen; it becomes the current one,
  // whose fields accept edits. close() restores what was beneath.
  void open(const ScreenDef& def);
  void close();
  size_t depth() const;    // number of windows open
  int window_row() const;  // screen row of the current window's row 1
  int window_col() const;

  // --- Accept ---
  // Edits fields from the current one; returns when one is completed moving
  // forward, or at once on an alert key (entry fields keep the typed value).
  void accept();
  int field() const;    // number of the field last completed
  int keycode() const;  // last key code; 0 during the automatic pass
  int choice() const;   // menu choice (the highlighted item while a menu is active)
  void select(int n);   // the next accept edits field n
  void select_relative(int k);
  void select_all();  // every following field completes as if Enter were pressed
  void display();     // every field from its variable
  void display(int field);
  void update();  // every variable from its field
  void update(int field);
  int field_row(int n) const;  // screen row and column of field n
  int field_col(int n) const;

  // List fields: the bar row (1..list_rows) of the current screen's list.
  int list_bar() const;
  void set_list_bar(int row);

  // --- Keys ---
  void clear_alerts();
  void alert(int key);
  void alert(int first, int last);  // a range; up to 16 entries in all
  void alias(int from, int to);
  void clear_aliases();
  // Keystrokes in three bytes each: 0x00, scan code, 0x00 (0x50 Down,
  // 0x4B Left, 0x4D Right). Read before any typed key.
  void putkbd(std::string_view bytes);
  int peek_key();  // the next waiting key without taking it; 0 when none
  int read_key();  // waits for the next key (idle procedure runs meanwhile)
  bool key_waiting();

  // --- Idle procedure: runs while a key is awaited, every `seconds`
  // seconds (0: each poll). Accepting inside it is refused.
  void set_idle(std::function<void()> proc, int seconds = 0);
  // Runs before every wait for a key (each poll), for the whole run: the
  // program ends its data files' read transactions there.
  void set_before_key_wait(std::function<void()> hook);

  // --- Output ---
  // The real terminal is written when the program next waits for a key, in
  // one update holding the final frame (terminal.h). refresh() has the
  // screen sent now: for a line that tells what a long piece of work, which
  // waits for no key, is doing.
  void refresh();
  // Shows `value` padded with blanks (or cut) to `width` at a screen cell:
  // characters only, colours kept unless a hue is set.
  void show(int row, int col, std::string_view value, int width);
  void set_hue(int foreground, int background);
  void clear_hue();
  void set_colors(int foreground, int background);      // colour of blank/show with no screen
  void blank(int row, int col, int height, int width);  // screen cells, current colour
  void blank_screen();
  void scroll(int row, int col, int height, int width, int lines);  // >0 up, <0 down
  void hide_cursor();
  void place_cursor(int row, int col);
  void beep();
  void set_palette(const Palette& palette);
  const Palette& palette() const;
  // The screen as shown (translated attributes).
  const Cell& cell(int row, int col) const;

  // --- Help and stop ---
  void set_help_file(std::string_view name);  // looked up in the current directory, then installed
  void help(std::string_view window);         // "No help for this topic can be found" if absent
  // Box "Program Stop" with 'message' and "Press Esc to quit program, Enter
  // to continue": returns on Enter / Ctrl-Enter, ends the program on Esc /
  // Ctrl-Esc. A message longer than the box's 46 characters wraps at a
  // blank onto further lines (the box grows a row for each).
  void stop(std::string_view message);
  // The same box for a failure the program goes on after, with "Press Enter
  // or Esc to continue": Enter, Esc, Ctrl-Enter and Ctrl-Esc all return;
  // it never ends the program.
  void notice(std::string_view message);
  // True once the program was ended from the stop prompt: the run ended
  // on an error, not by the user's choice to quit.
  bool ended_at_stop() const;

  // --- Clock ---
  int32_t today();
  int32_t seconds_of_day();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Opens a screen for the lifetime of the guard (closes it on every way out).
class ScreenGuard {
 public:
  ScreenGuard(Screens& s, const ScreenDef& def);
  ~ScreenGuard();
  ScreenGuard(const ScreenGuard&) = delete;
  ScreenGuard& operator=(const ScreenGuard&) = delete;

 private:
  Screens& s_;
  size_t depth_;
};

// Centres `s` in `width` characters: blanks at both ends removed, put
// behind (width - length + 1) / 2 blanks, padded (or cut) to `width`.
std::string centre(std::string_view s, int width);

}  // namespace parcelo
