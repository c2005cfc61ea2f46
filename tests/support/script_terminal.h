// The terminal and clock every headless test, benchmark and fuzz target
// drives the program with: a key script, snapshots of the screen at the
// moments a test asks for, and actions run between keys (another station's
// change while a form is open). The program cannot tell it from the real
// terminal.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The screen is read back through the code page 437 glyphs.
#include "records/cp437.h"
#include "screen/terminal.h"

namespace parcelo {

// Thrown by read_key when the script is used up and the program still waits
// for a key: the run under test ends there (tests catch it).
struct ScriptEnd {};

// The clock of headless runs: it moves only when the script's ticks move it.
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

namespace parcelo::testing {

// The screen as the terminal was shown it at one moment.
struct Snapshot {
  Cell cells[kRows][kCols]{};
  int cursor_row = 0, cursor_col = 0;  // 0: never taken
  bool cursor_visible = false;

  bool taken() const { return cursor_row != 0; }
  const Cell& cell(int row, int col) const { return cells[row - 1][col - 1]; }
  uint8_t ch(int row, int col) const { return cell(row, col).ch; }
  uint8_t attr(int row, int col) const { return cell(row, col).attr; }
  std::pair<int, int> cursor() const { return {cursor_row, cursor_col}; }
  // `width` cells from row/col (not beyond column 80) as UTF-8.
  std::string text(int row, int col, int width) const;
  bool contains(std::string_view utf8) const;  // on any one row
  // 25 lines of text, a blank line, then 25 lines of attributes as two hex
  // digits per cell.
  std::string dump() const;
  // `utf8` from row/col; the failure message carries the whole screen.
  ::testing::AssertionResult shows(int row, int col, std::string_view utf8) const;
  // The `width` cells from row/col all have attribute `attr`.
  ::testing::AssertionResult attrs(int row, int col, int width, uint8_t attr) const;
};

// The script is read in order. A key is delivered by read_key; a tick stands
// for a poll on which no key was waiting and moves the attached clock on; a
// snap takes a snapshot when the program next waits for a key. A look that
// does not wait (timeout 0) sees only a key at the front and never ends the
// script. A wait on a used-up script takes a snapshot and throws ScriptEnd;
// screen() then stays as it was at that moment (while the windows unwind)
// until the script goes on or the next run starts.
class ScriptTerminal : public Terminal {
 public:
  void attach_clock(FakeClock* clock) { clock_ = clock; }

  void push(int key);
  void push_keys(std::initializer_list<int> keys);
  void push_text(std::string_view cp437);  // one key per character
  void tick(int ms = 100);
  void snap();
  // `action` runs when the program waits for its next key, or is about to
  // be given it, after `keys` keys of the run have been delivered.
  void at_key(int keys, std::function<void()> action);
  bool script_done() const { return script_.empty(); }

  // A run begins: keys are counted from zero, the snapshots are forgotten.
  void start_run();

  // What was last presented (at a script end: as it was then).
  const Snapshot& screen() const { return frozen_ ? ended_ : live_; }
  // The snapshots of this run: at each snap, and at the script end.
  std::vector<Snapshot> snapshots;
  // The last snapshot; a blank one, and a test failure, when there is none
  // (the run ended before it waited for a key).
  const Snapshot& last() const;
  int beeps() const { return beeps_; }

  // Called with each key delivered (looks included) and each screen presented.
  std::function<void(int key)> on_key;
  std::function<void(const Snapshot&)> on_present;

  // Terminal
  void present(const Cell (&cells)[kRows][kCols], int cursor_row, int cursor_col,
               bool cursor_visible) override;
  // A key::kHangUp in the script is an end request: while the end is held
  // it waits, taken out of the script, and goes back to its front when the
  // hold is released.
  int read_key(int timeout_ms) override;
  void hold_end(bool held) override;
  void beep() override { ++beeps_; }

 private:
  struct Entry {
    enum Kind { kKey, kTick, kSnap } kind;
    int value;  // the key, or the tick's milliseconds
  };
  struct Action {
    int keys;
    std::function<void()> action;
  };
  void add(Entry e);
  void run_due_actions();

  std::deque<Entry> script_;
  std::deque<Action> actions_;
  int delivered_ = 0;
  Snapshot live_{.cursor_row = 1, .cursor_col = 1};
  Snapshot ended_;
  bool frozen_ = false;
  bool end_held_ = false;
  int held_ends_ = 0;
  int beeps_ = 0;
  FakeClock* clock_ = nullptr;
};

}  // namespace parcelo::testing
