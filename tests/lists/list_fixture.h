// A headless program for the recipient list: the data files in a temporary
// directory, a key script with actions between keys (another station's
// change), the screen as it was when the script ran out, and label devices
// that capture their bytes.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "labels/devices.h"
#include "lists/recipient_list.h"
#include "records/program.h"
#include "services/headless.h"
#include "support/key_wait_reads.h"
#include "support/temp_dir.h"
#include "support/test_devices.h"

namespace parcelo::testing {

// Screen cells of the list window (top-left at row 2, column 15).
constexpr int kFirstListRow = 7;  // list row 1
constexpr int kNameCol = 17;
constexpr int kCompanyCol = 38;
constexpr int kBarCol = 16;  // the bar covers columns 16-63
constexpr int kLocatorRow = 5, kLocatorCol = 35;

class ListTerminal : public HeadlessTerminal {
 public:
  // `action` runs just before the key that follows the first `keys` keys.
  void at_key(int keys, std::function<void()> action) {
    actions_.push_back({keys, std::move(action)});
  }

  int read_key(int timeout_ms) override {
    while (!actions_.empty() && actions_.front().keys <= delivered_) {
      auto action = std::move(actions_.front().action);
      actions_.pop_front();
      action();
    }
    if (script_done() && timeout_ms > 0) {
      for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c) kept_cells_[r][c] = shown_[r][c];
      kept_ = true;
      kept_cursor_ = shown_cursor_;
    }
    int k = HeadlessTerminal::read_key(timeout_ms);
    if (k != 0) {
      ++delivered_;
      std::string name;
      for (int c = kNameCol; c < kNameCol + 18; ++c)
        name += cp437_to_utf8(shown_[kFirstListRow - 1][c - 1].ch);
      first_names.push_back(trim(name));
    }
    return k;
  }

  // Keeps its own copy of what was presented, whatever the base does at
  // the end of a script, so that one terminal serves several runs.
  void present(const Cell (&cells)[kRows][kCols], int cursor_row, int cursor_col,
               bool cursor_visible) override {
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kCols; ++c) shown_[r][c] = cells[r][c];
    shown_cursor_ = {cursor_row, cursor_col};
    HeadlessTerminal::present(cells, cursor_row, cursor_col, cursor_visible);
  }
  // What was last presented, as text.
  std::string shown_row(int row) const {
    std::string out;
    for (int c = 0; c < kCols; ++c) out += cp437_to_utf8(shown_[row - 1][c].ch);
    return out;
  }

  // The name on list row 1 as each key was read (peeked keys included).
  std::vector<std::string> first_names;

  bool kept() const { return kept_; }
  std::string kept_text(int row, int col, int width) const {
    std::string out;
    for (int c = col; c < col + width; ++c) out += cp437_to_utf8(kept_cells_[row - 1][c - 1].ch);
    return out;
  }
  uint8_t kept_attr(int row, int col) const { return kept_cells_[row - 1][col - 1].attr; }
  std::pair<int, int> kept_cursor() const { return kept_cursor_; }

  static std::string trim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }

 private:
  struct Action {
    int keys;
    std::function<void()> action;
  };
  std::deque<Action> actions_;
  int delivered_ = 0;
  Cell shown_[kRows][kCols]{};
  std::pair<int, int> shown_cursor_{1, 1};
  Cell kept_cells_[kRows][kCols]{};
  bool kept_ = false;
  std::pair<int, int> kept_cursor_{0, 0};
};

class ListTest : public ::testing::Test {
 protected:
  ListTest() {
    DataFile::set_lock_timeout_ms(2000);
    for (DataFile* f : {&p.fed_file, &p.exp_file, &p.rec_file}) {
      f->create();
      EXPECT_EQ(f->error_code(), 0) << f->def().dos_name << ": " << f->error_text();
      f->share();
      EXPECT_EQ(f->error_code(), 0) << f->def().dos_name << ": " << f->error_text();
    }
    // Options in memory only: labels go to the capture device "OUT".
    p.ctl.clear();
    p.ctl.set(Ctl::LABEL_DATE, "12/25/94");
    p.ctl.set(Ctl::FED_SENDER, "Yes");
    p.ctl.set(Ctl::EXP_SENDER, "Yes");
    p.ctl.set(Ctl::DEVICE, "OUT");
    p.ctl.set(Ctl::SAVE_ONETIME, "Yes");
    p.print_date = day_number(1994, 12, 25);
  }

  // Adds recipients through a second connection (another station's view),
  // each with the company "Co <name>"; returns their record numbers.
  static std::vector<int64_t> plant(const std::vector<std::string>& names) {
    Record r(fed_to_file());
    DataFile f(fed_to_file(), r);
    f.share();
    EXPECT_EQ(f.error_code(), 0) << f.error_text();
    std::vector<int64_t> out;
    for (const std::string& n : names) {
      f.clear();
      r.set(Rec::R_NAME, n);
      r.set(Rec::R_COMPANY, "Co " + n);
      r.set(Rec::R_STREET, "1 Main St");
      r.set(Rec::R_CITY, "Springfield");
      r.set(Rec::R_STATE, "IL");
      r.set(Rec::R_ZIP, "62701");
      f.add();
      EXPECT_EQ(f.error_code(), 0) << f.error_text();
      out.push_back(f.pointer());
    }
    return out;
  }

  static std::vector<std::string> numbered(int n) {
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i) out.push_back((i < 10 ? "R0" : "R") + std::to_string(i));
    return out;
  }

  // Names in the file, in key order, through a second connection.
  static std::vector<std::string> file_names() {
    Record r(fed_to_file());
    DataFile f(fed_to_file(), r);
    f.share();
    std::vector<std::string> out;
    f.set_start();
    for (f.next(); f.error_code() == 0; f.next()) out.push_back(r.trimmed(Rec::R_NAME));
    return out;
  }

  // Runs the list in `mode`; true when it closed before the script ran out.
  bool run_list(int mode) {
    try {
      scr.run([&] {
        if (mode == 1) recp_list(p);
        if (mode == 2) fed_list(p);
        if (mode == 3) exp_list(p);
      });
    } catch (const ScriptEnd&) {
      return false;
    }
    return true;
  }

  // The 12 list rows' names as the screen showed them at the end.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (int i = 0; i < 12; ++i)
      out.push_back(ListTerminal::trim(term.kept_text(kFirstListRow + i, kNameCol, 18)));
    return out;
  }
  // The names shown, without the blank rows at the end.
  std::vector<std::string> shown() const {
    std::vector<std::string> out = names();
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
  }
  // The list row under the bar (0: none shown).
  int bar() const {
    int row = 0;
    for (int i = 0; i < 12; ++i) {
      if (term.kept_attr(kFirstListRow + i, kBarCol) == 0x71) {
        EXPECT_EQ(row, 0) << "two bars";
        row = i + 1;
      }
    }
    return row;
  }
  std::string locator() const {
    return ListTerminal::trim(term.kept_text(kLocatorRow, kLocatorCol, 18));
  }
  std::string printed() const {
    auto it = devices.written.find("OUT");
    return it == devices.written.end() ? "" : it->second;
  }

  TempDir dir;
  ListTerminal term;
  FakeClock clock{day_number(1994, 12, 25), 10 * 3600};
  Screens scr{term, clock};
  KeyWaitReads reads{scr};
  CaptureDevices devices;
  Program p{scr, devices};
};

// `first`..`last` of a numbered file, for expected pages.
inline std::vector<std::string> range(int first, int last) {
  std::vector<std::string> out;
  for (int i = first; i <= last; ++i) out.push_back((i < 10 ? "R0" : "R") + std::to_string(i));
  return out;
}

}  // namespace parcelo::testing
