// The headless terminal and fake clock: the screen services driven by a key
// script, for tests. The screen is read back as text (UTF-8) plus a map of
// attributes, in a plain dump format that golden files and failure messages
// share.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

// The screen is read back through the code page 437 glyphs.
#include "records/cp437.h"
#include "screen/terminal.h"

namespace parcelo {

// Thrown by read_key when the script is used up and the program still waits
// for a key: the run under test ends there (tests catch it).
struct ScriptEnd {};

class HeadlessTerminal : public Terminal {
 public:
  // Script entries are read in order. A key entry is delivered by read_key;
  // a tick entry stands for a poll on which no key was waiting and advances
  // the attached fake clock by `ms`. A read that does not wait (timeout 0)
  // returns 0 in front of a tick or an empty script and leaves both; a
  // waiting read on an empty script throws ScriptEnd and freezes what was
  // presented, so that the screen at that moment can be read back after
  // the windows have unwound; push() or tick() thaws it.
  void push(int key);
  void push_keys(std::initializer_list<int> keys);
  void push_text(std::string_view cp437);  // one key per character
  void tick(int ms = 100);
  bool script_done() const { return script_.empty(); }
  int beeps() const { return beeps_; }
  void attach_clock(class FakeClock* clock) { clock_ = clock; }

  // Terminal
  void present(const Cell (&cells)[kRows][kCols], int cursor_row, int cursor_col,
               bool cursor_visible) override;
  int read_key(int timeout_ms) override;
  void beep() override { ++beeps_; }

  // What was last presented.
  const Cell& cell(int row, int col) const { return cells_[row - 1][col - 1]; }
  // Row `row` (1-based) as UTF-8 text, 80 glyphs.
  std::string row_text(int row) const;
  // `width` cells of row `row` from `col` as UTF-8.
  std::string text_at(int row, int col, int width) const;
  uint8_t attr_at(int row, int col) const { return cell(row, col).attr; }
  // The whole screen: 25 lines of text, a blank line, then 25 lines of
  // attributes as two hex digits per cell.
  std::string dump() const;
  int cursor_row() const { return cursor_row_; }
  int cursor_col() const { return cursor_col_; }
  bool cursor_visible() const { return cursor_visible_; }
  int presents() const { return presents_; }

 private:
  struct Entry {
    int key;  // 0: a tick
    int ms;
  };
  std::deque<Entry> script_;
  Cell cells_[kRows][kCols]{};
  int cursor_row_ = 1, cursor_col_ = 1;
  bool cursor_visible_ = false;
  int beeps_ = 0;
  int presents_ = 0;
  bool frozen_ = false;
  class FakeClock* clock_ = nullptr;
};

class FakeClock : public Clock {
 public:
  FakeClock(int32_t today, int32_t seconds_of_day) : today_(today), seconds_(seconds_of_day) {}
  void set(int32_t today, int32_t seconds_of_day) {
    today_ = today;
    seconds_ = seconds_of_day;
    ms_ = 0;
  }
  void advance_ms(int ms);  // rolls over to the next day at midnight
  int32_t today() override { return today_; }
  int32_t seconds_of_day() override { return seconds_; }
  int ms_to_next_second() override { return 1000 - ms_; }

 private:
  int32_t today_;
  int32_t seconds_;
  int ms_ = 0;
};

}  // namespace parcelo
