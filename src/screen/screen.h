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

#include "screen/fields.h"
#include "screen/terminal.h"

namespace parcelo {

using Palette = std::array<uint8_t, 32>;
Palette identity_palette();  // bytes 0..31
// The attribute shown for `attr` under `palette`: foreground through byte
// f (f+16 when blinking), blink from bit 4 of that byte, background through
// the low 3 bits of byte b.
uint8_t translate(const Palette& palette, uint8_t attr);

// Painted elements of a screen, drawn in order when it opens.
struct Paint {
  enum class Kind {
    kArea,       // fill height x width with `ch` in `attr`
    kDoubleBox,  // double-line frame around height x width
    kSingleBox,  // single-line frame
    kText,       // `text` at row/col in `attr`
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
  // Ctrl-Enter in a form: every variable from its field, then the next
  // accept completes every field from the one last completed on, as if
  // Enter were pressed in each (update, select(field()), select_all).
  void update_and_select_all();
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
  // While held, a request to end the program (an end signal, a terminal
  // that hung up) waits: key reads go on delivering keys, and the end comes
  // at the first read after the last hold is released. Holds nest.
  void hold_end(bool held);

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

  // The state the screen services' own files share (screen_impl.h); named
  // here so that their field editors can be classes of their own.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Holds the end of the program (Screens::hold_end) for its lifetime: what
// must get out whole once begun, a label run.
class EndHold {
 public:
  explicit EndHold(Screens& s) : s_(&s) { s_->hold_end(true); }
  ~EndHold() { release(); }
  EndHold(const EndHold&) = delete;
  EndHold& operator=(const EndHold&) = delete;
  // Ends the hold before the object goes.
  void release() {
    if (s_) s_->hold_end(false);
    s_ = nullptr;
  }

 private:
  Screens* s_;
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
