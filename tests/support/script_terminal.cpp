/*
 * Plays a key script to the program and records what it shows. Pushes, ticks and snaps queue
 * entries in script_; read_key takes them from the front, after running the actions that are due.
 * present copies each screen into live_, and a snap or the script's end stores that copy. The
 * count of delivered keys ties the script to the at_key actions, and ticks move the attached
 * clock.
 */
#include "support/script_terminal.h"

#include <cstdio>

namespace parcelo {

void FakeClock::advance_ms(int ms) {
  if (ms <= 0) return;
  // Summed in 64 bits so a large step cannot overflow. With ms_ at 900 and 86399 seconds, a step
  // of 200 makes 1100: one second is carried, ms_ becomes 100, and 86400 seconds become second 0
  // of the next day.
  int64_t total = int64_t{ms_} + ms;
  int64_t secs = int64_t{seconds_} + total / 1000;
  ms_ = static_cast<int>(total % 1000);
  today_ += static_cast<int32_t>(secs / 86400);
  seconds_ = static_cast<int32_t>(secs % 86400);
}

}  // namespace parcelo

namespace parcelo::testing {

std::string Snapshot::text(int row, int col, int width) const {
  std::string out;
  for (int c = col; c < col + width && c <= kCols; ++c) out += cp437_to_utf8(ch(row, c));
  return out;
}

bool Snapshot::contains(std::string_view utf8) const {
  for (int r = 1; r <= kRows; ++r)
    if (text(r, 1, kCols).find(utf8) != std::string::npos) return true;
  return false;
}

std::string Snapshot::dump() const {
  std::string out;
  for (int r = 1; r <= kRows; ++r) out += text(r, 1, kCols) + "\n";
  out += "\n";
  char hex[3];
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      std::snprintf(hex, sizeof hex, "%02X", attr(r, c));
      out += hex;
    }
    out += "\n";
  }
  return out;
}

::testing::AssertionResult Snapshot::shows(int row, int col, std::string_view utf8) const {
  // The width is counted in code page 437 bytes, one per cell, because UTF-8 may need more: "é" is
  // two bytes there but fills one cell.
  const int width = static_cast<int>(utf8_to_cp437(utf8).size());
  const std::string got = text(row, col, width);
  if (got == utf8) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "at row " << row << " col " << col << ": shows \"" << got
                                       << "\", expected \"" << utf8 << "\"\n"
                                       << dump();
}

::testing::AssertionResult Snapshot::attrs(int row, int col, int width, uint8_t a) const {
  for (int c = col; c < col + width; ++c)
    if (attr(row, c) != a) {
      char buf[80];
      std::snprintf(buf, sizeof buf, "attr %02X at row %d col %d, expected %02X", attr(row, c), row,
                    c, a);
      return ::testing::AssertionFailure() << buf << "\n" << dump();
    }
  return ::testing::AssertionSuccess();
}

void ScriptTerminal::add(Entry e) {
  script_.push_back(e);
  frozen_ = false;
}

void ScriptTerminal::push(int key) {
  add({Entry::kKey, key});
}

void ScriptTerminal::push_keys(std::initializer_list<int> keys) {
  for (int k : keys) push(k);
}

void ScriptTerminal::push_text(std::string_view cp437) {
  for (char c : cp437) push(static_cast<uint8_t>(c));
}

void ScriptTerminal::tick(int ms) {
  add({Entry::kTick, ms});
}

void ScriptTerminal::snap() {
  add({Entry::kSnap, 0});
}

void ScriptTerminal::at_key(int keys, std::function<void()> action) {
  actions_.push_back({keys, std::move(action)});
}

// Script entries and actions still queued are kept, so a test can fill both before the run starts.
void ScriptTerminal::start_run() {
  delivered_ = 0;
  snapshots.clear();
  frozen_ = false;
}

const Snapshot& ScriptTerminal::last() const {
  static const Snapshot blank{};
  if (snapshots.empty()) {
    ADD_FAILURE() << "no screen was recorded";
    return blank;
  }
  return snapshots.back();
}

void ScriptTerminal::present(const Cell (&cells)[kRows][kCols], int cursor_row, int cursor_col,
                             bool cursor_visible) {
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) live_.cells[r][c] = cells[r][c];
  live_.cursor_row = cursor_row;
  live_.cursor_col = cursor_col;
  live_.cursor_visible = cursor_visible;
  if (on_present) on_present(live_);
}

void ScriptTerminal::run_due_actions() {
  // Only the front action is looked at, so actions run in the order they were queued: one for 2
  // keys queued behind one for 5 waits until 5 keys are delivered.
  while (!actions_.empty() && actions_.front().keys <= delivered_) {
    // Taken off the queue before it runs, so the action may queue others; those already due run in
    // this same loop.
    auto action = std::move(actions_.front().action);
    actions_.pop_front();
    action();
  }
}

void ScriptTerminal::hold_end(bool held) {
  end_held_ = held;
  if (held) return;
  // Put back directly and not through add(), so a screen frozen at the script's end stays frozen.
  for (; held_ends_ > 0; --held_ends_) script_.push_front(Entry{Entry::kKey, key::kHangUp});
}

int ScriptTerminal::read_key(int timeout_ms) {
  while (end_held_ && !script_.empty() && script_.front().kind == Entry::kKey &&
         script_.front().value == key::kHangUp) {
    script_.pop_front();
    ++held_ends_;
  }
  const bool waits = timeout_ms > 0;
  // A look without waiting is how the program tests for a waiting key.
  if (!waits && (script_.empty() || script_.front().kind != Entry::kKey)) return 0;
  // Actions come before the snaps and the test for an empty script, so keys that an action pushes
  // keep the run going.
  run_due_actions();
  if (waits) {
    while (!script_.empty() && script_.front().kind == Entry::kSnap) {
      snapshots.push_back(live_);
      script_.pop_front();
    }
    if (script_.empty()) {
      snapshots.push_back(live_);
      ended_ = live_;
      frozen_ = true;
      throw ScriptEnd{};
    }
  }
  const Entry e = script_.front();
  script_.pop_front();
  // Only a wait gets here with a tick. It uses up one tick and moves the clock by the tick's own
  // milliseconds, whatever timeout_ms was.
  if (e.kind == Entry::kTick) {
    if (clock_) clock_->advance_ms(e.value);
    return 0;
  }
  ++delivered_;
  if (on_key) on_key(e.value);
  return e.value;
}

}  // namespace parcelo::testing
