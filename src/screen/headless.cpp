// The headless terminal and the fake clock.
#include "screen/headless.h"

#include <cstdio>

namespace parcelo {

// Keys and ticks share one queue that read_key consumes from the front, so the program meets them
// in the order they were pushed. A tick moves the attached clock, while present copies the grid
// that the text and attribute readers use. Once a waiting read finds the queue empty, presents are
// ignored until something is pushed.
void HeadlessTerminal::push(int key) {
  script_.push_back(Entry{key, 0});
  frozen_ = false;
}

void HeadlessTerminal::push_keys(std::initializer_list<int> keys) {
  for (int k : keys) push(k);
}

void HeadlessTerminal::push_text(std::string_view cp437) {
  // Without the cast, a signed char such as 0x82 would become key -126.
  for (char c : cp437) push(static_cast<uint8_t>(c));
}

void HeadlessTerminal::tick(int ms) {
  script_.push_back(Entry{0, ms});
  frozen_ = false;
}

void HeadlessTerminal::present(const Cell (&cells)[kRows][kCols], int cursor_row, int cursor_col,
                               bool cursor_visible) {
  if (frozen_) return;
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) cells_[r][c] = cells[r][c];
  cursor_row_ = cursor_row;
  cursor_col_ = cursor_col;
  cursor_visible_ = cursor_visible;
  ++presents_;
}

int HeadlessTerminal::read_key(int timeout_ms) {
  // A look without waiting sees no key behind a tick and never ends the
  // script: it is how the program tests for a waiting key.
  if (timeout_ms <= 0) {
    if (script_.empty() || script_.front().key == 0) return 0;
  }
  if (script_.empty()) {
    frozen_ = true;
    throw ScriptEnd{};
  }
  Entry e = script_.front();
  script_.pop_front();
  // The clock moves by the entry's own ms, whatever timeout_ms was.
  if (e.key == 0 && clock_) clock_->advance_ms(e.ms);
  return e.key;
}

std::string HeadlessTerminal::row_text(int row) const {
  return text_at(row, 1, kCols);
}

std::string HeadlessTerminal::text_at(int row, int col, int width) const {
  std::string out;
  // Clipped at the right edge: from column 78, width 10 gives three glyphs.
  for (int c = col; c < col + width && c <= kCols; ++c) out += cp437_to_utf8(cell(row, c).ch);
  return out;
}

std::string HeadlessTerminal::dump() const {
  std::string out;
  for (int r = 1; r <= kRows; ++r) out += row_text(r) + "\n";
  out += "\n";
  char hex[3];
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      std::snprintf(hex, sizeof hex, "%02X", attr_at(r, c));
      out += hex;
    }
    out += "\n";
  }
  return out;
}

void FakeClock::advance_ms(int ms) {
  if (ms <= 0) return;
  // 64-bit sums cannot overflow here. With ms_ at 900, advancing 250 gives 1150: one second
  // carried, 150 kept.
  int64_t total = int64_t{ms_} + ms;
  int64_t secs = int64_t{seconds_} + total / 1000;
  ms_ = static_cast<int>(total % 1000);
  // From second 86399, one more gives 86400: the day rises by one and seconds_ becomes 0.
  today_ += static_cast<int32_t>(secs / 86400);
  seconds_ = static_cast<int32_t>(secs % 86400);
}

}  // namespace parcelo
