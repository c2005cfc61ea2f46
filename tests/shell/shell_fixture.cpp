#include "shell/shell_fixture.h"

#include <cstdio>

#include "services/record_file.h"

namespace parcelo::testing {

std::string Frame::text(int row, int col, int width) const {
  std::string out;
  for (int c = col; c < col + width && c <= kCols; ++c) out += cp437_to_utf8(cell(row, c).ch);
  return out;
}

std::string Frame::dump() const {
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

::testing::AssertionResult Frame::shows(int row, int col, std::string_view utf8) const {
  const int width = static_cast<int>(utf8_to_cp437(utf8).size());
  const std::string got = text(row, col, width);
  if (got == utf8) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "at row " << row << " col " << col << ": shows \"" << got
                                       << "\", expected \"" << utf8 << "\"\n"
                                       << dump();
}

::testing::AssertionResult Frame::attrs(int row, int col, int width, uint8_t a) const {
  for (int c = col; c < col + width; ++c)
    if (attr(row, c) != a) {
      char buf[80];
      std::snprintf(buf, sizeof buf, "attr %02X at row %d col %d, expected %02X", attr(row, c), row,
                    c, a);
      return ::testing::AssertionFailure() << buf << "\n" << dump();
    }
  return ::testing::AssertionSuccess();
}

void ScriptTerminal::keys(std::initializer_list<int> keys) {
  for (int k : keys) steps_.push_back({Step::kKey, k});
}

void ScriptTerminal::text_keys(std::string_view cp437) {
  for (char c : cp437) steps_.push_back({Step::kKey, static_cast<uint8_t>(c)});
}

void ScriptTerminal::wait(int ms) {
  steps_.push_back({Step::kWait, ms});
}
void ScriptTerminal::snap() {
  steps_.push_back({Step::kSnap, 0});
}

Frame ScriptTerminal::current() const {
  Frame f;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) f.cells[r - 1][c - 1] = cell(r, c);
  return f;
}

int ScriptTerminal::read_key(int timeout_ms) {
  // A look without waiting never takes a snapshot nor ends the script.
  if (timeout_ms <= 0) {
    if (steps_.empty() || steps_.front().kind != Step::kKey) return 0;
  }
  while (!steps_.empty() && steps_.front().kind == Step::kSnap) {
    frames.push_back(current());
    steps_.pop_front();
  }
  if (steps_.empty()) {
    frames.push_back(current());
    throw ScriptEnd{};
  }
  const Step s = steps_.front();
  steps_.pop_front();
  if (s.kind == Step::kWait) {
    if (clock_) clock_->advance_ms(s.value);
    return 0;
  }
  return s.value;
}

void ScriptTerminal::present(const Cell (&cells)[kRows][kCols], int cursor_row, int cursor_col,
                             bool cursor_visible) {
  HeadlessTerminal::present(cells, cursor_row, cursor_col, cursor_visible);
  std::vector<Cell> row(cells[kRows - 1], cells[kRows - 1] + kCols);
  if (status_rows.empty() || status_rows.back() != row) status_rows.push_back(std::move(row));
}

const Frame& last_frame(const ScriptTerminal& term) {
  static const Frame blank{};
  if (term.frames.empty()) {
    ADD_FAILURE() << "no screen was recorded";
    return blank;
  }
  return term.frames.back();
}

std::string row_text(const std::vector<Cell>& row) {
  std::string out;
  for (const Cell& c : row) out += cp437_to_utf8(c.ch);
  return out;
}

int row_attr(const std::vector<Cell>& row) {
  for (const Cell& c : row)
    if (c.attr != row.front().attr) return -1;
  return row.empty() ? -1 : row.front().attr;
}

std::ostream& operator<<(std::ostream& os, RunEnd e) {
  return os << (e == RunEnd::kEnded ? "ended" : "script end");
}

ProgramRun::ProgramRun()
    : clock(day_number(2026, 12, 20), 10 * 3600), scr(term, clock), p(scr, devices), shell(p) {
  term.use_clock(&clock);
}

RunEnd ProgramRun::run() {
  try {
    scr.run([this] { shell.parcel01(); });
    return RunEnd::kEnded;
  } catch (ScriptEnd&) {
    return RunEnd::kScriptEnd;
  }
}

void install_options(bool with_record) {
  std::string error;
  ASSERT_TRUE(install_data_file(fed_ctl_file(), error)) << error;
  if (!with_record) return;
  Record ctl(fed_ctl_file());
  DataFile file(fed_ctl_file(), ctl);
  file.share();
  ASSERT_EQ(file.error_code(), 0) << file.error_text();
  ctl.set(Ctl::DEVICE, "PRN");
  ctl.set(Ctl::LABEL_DATE, date_text(day_number(1994, 1, 5)));
  file.add();
  ASSERT_EQ(file.error_code(), 0) << file.error_text();
  file.close();
}

}  // namespace parcelo::testing
