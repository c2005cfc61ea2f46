// Inside the screen services: the state that the window, accept, field
// editor, help and keyboard files share.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "records/text.h"
#include "screen/screen.h"

namespace parcelo {

// One open screen: its definition, what lay beneath it, and its own accept
// state, so that a pop-up over it leaves that state alone.
struct Window {
  ScreenDef def;
  std::vector<Cell> beneath;         // def.height x def.width, clipped cells unused
  std::vector<uint8_t> beneath_raw;  // their attributes before translation
  int current = 1;                   // the field the next accept edits
  std::vector<bool> entered;         // per field: edited at least once (placeholders never)
  std::vector<int> highlight;        // per menu field: item highlighted (1-based), 0 none yet
  bool pass = false;                 // select all running
  int list_bar = 1;
};

// How a field editor left its field.
enum class Move { kForward, kBackward };

// What a key did inside a field editor.
enum class Step { kGoOn, kForward, kBackward };

// A field editor's key table: {key, action} entries looked up by one loop
// (dispatch); a key without an entry goes to the editor's other_key().
template <class Editor>
struct KeyBinding {
  int key;
  Step (Editor::*action)(int key);
};

template <class Editor, size_t N>
Step dispatch(Editor& editor, const KeyBinding<Editor> (&table)[N], int key) {
  for (const KeyBinding<Editor>& b : table)
    if (b.key == key) return (editor.*b.action)(key);
  return editor.other_key(key);
}

// A key read by a field editor after the keys every editor shares.
struct FieldKey {
  int key;
  bool alert;  // one of the program's alert keys: the field is left at once
};

struct Screens::Impl {
  Impl(Terminal& t, Clock& c) : term(t), clock(c) {
    for (auto& row : raw)
      for (uint8_t& a : row) a = Cell{}.attr;
  }

  Terminal& term;
  Clock& clock;
  Cell cells[kRows][kCols];
  // Each cell's attribute before translation: the list bar swaps these, so
  // that it shows in the colours the scheme gives the swapped attribute.
  uint8_t raw[kRows][kCols];
  Palette pal = identity_palette();
  std::vector<std::unique_ptr<Window>> windows;

  int field = 0, keycode = 0, choice = 0;

  std::vector<std::pair<int, int>> alerts;
  std::map<int, int> aliases;
  std::deque<int> stuffed, peeked;
  int end_holds = 0;

  std::function<void()> idle;
  int idle_seconds = 0;
  int64_t idle_last = 0;
  bool in_idle = false;
  std::function<void()> before_key_wait;

  bool hue_set = false;
  uint8_t hue = 0x07;
  uint8_t colors = 0x07;
  bool insert = true;

  int cursor_row = 1, cursor_col = 1;
  bool cursor_visible = false;

  std::string help_path;
  bool ended_at_stop = false;

  // Drawing (attributes before translation).
  void put(int row, int col, uint8_t ch, uint8_t attr);
  void put_text(int row, int col, std::string_view s, uint8_t attr);
  void put_padded(int row, int col, std::string_view s, int width, uint8_t attr);
  void present();
  void flush();  // present unless keys are already queued

  // Keys: the stuffed queue, then peeked keys, then the terminal (the idle
  // procedure runs while waiting).
  int next_key();
  int peek();
  // The terminal's next key; a hang-up ends the program here.
  int read_terminal(int timeout_ms);
  void run_idle();
  int wait_ms();  // how long a wait for a key sleeps before the next poll
  bool is_alert(int key) const;
  int aliased(int key) const;

  void open_window(const ScreenDef& def);
  void close_window();
  void draw_shadow(const Window& w);
  void draw_paint(const ScreenDef& d, const Paint& p);
  void draw_box(int row, int col, const Paint& p);  // at a screen cell
  Window* top() { return windows.empty() ? nullptr : windows.back().get(); }
  void draw_field(Window& w, int n);
  int wrow(const Window& w, int r) const { return w.def.row + r - 1; }
  int wcol(const Window& w, int c) const { return w.def.col + c - 1; }

  // Field editors: each returns how the field was left; keycode/choice set.
  Move edit_field(Window& w, int n);  // the editor of the field's kind
  Move edit_entry(Window& w, int n);
  Move edit_menu(Window& w, int n);
  Move edit_keywait(Window& w, int n);
  Move edit_list(Window& w, int n);
  // The next key for the editor of `field`, aliases applied and keycode
  // set, once the keys all editors share have had it (the alert keys, the
  // help keys). `draw`, when set, runs before every key is waited for.
  FieldKey read_field_key(Window& w, const Field& field, const std::function<void()>& draw = {});
  void draw_menu_item(Window& w, const MenuField& f, int item, bool highlighted);
  void draw_menu_name(Window& w, const MenuField& f, int item, bool active);
  int menu_entry_item(Window& w, int n);

  void help_for(Window* w, const Field* f);
  void show_help(std::string_view name);
  // The "Program Stop" box with 'message' (wrapped, never cut) above
  // `prompt`, opened as a window.
  void open_stop_box(std::string_view message, std::string_view prompt);
};

// Entry field text helpers shared by accept and display.
std::string entry_value(const EntryField& e);  // the variable, padded or cut to the width
bool is_blank(std::string_view s);

}  // namespace parcelo
