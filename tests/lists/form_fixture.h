// A headless program for form tests: the data files in a temporary
// directory, a key script, a terminal that keeps what the screen showed when
// the script ran out, and label devices that capture their bytes.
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
#include "records/program.h"
#include "services/headless.h"
#include "support/key_wait_reads.h"
#include "support/temp_dir.h"
#include "support/test_devices.h"

namespace parcelo::testing {

// The screen as the terminal showed it at one moment.
struct Shot {
  Cell cells[kRows][kCols]{};
  int cursor_row = 0, cursor_col = 0;  // 0: never taken

  std::string text(int row, int col, int width) const {
    std::string out;
    for (int c = col; c < col + width; ++c) out += cp437_to_utf8(cells[row - 1][c - 1].ch);
    return out;
  }
  uint8_t attr(int row, int col) const { return cells[row - 1][col - 1].attr; }
  uint8_t ch(int row, int col) const { return cells[row - 1][col - 1].ch; }
  bool taken() const { return cursor_row != 0; }
  bool contains(std::string_view utf8) const {
    for (int r = 1; r <= kRows; ++r) {
      if (text(r, 1, kCols).find(utf8) != std::string::npos) return true;
    }
    return false;
  }
};

// A headless terminal that runs test actions between keys (another
// station's change while a form is open) and keeps the screen it showed
// when the script ran out (the windows are closed by the time the run
// unwinds).
class FormTerminal : public HeadlessTerminal {
 public:
  // `action` runs when the program waits for its next key after `keys`
  // keys have been delivered (not on a look for a waiting key).
  void at_key(int keys, std::function<void()> action) {
    actions_.push_back({keys, std::move(action)});
  }

  int read_key(int timeout_ms) override {
    while (timeout_ms > 0 && !actions_.empty() && actions_.front().keys <= delivered_) {
      auto action = std::move(actions_.front().action);
      actions_.pop_front();
      action();
    }
    if (script_done()) kept = shot();
    int k = HeadlessTerminal::read_key(timeout_ms);
    if (k != 0) ++delivered_;
    return k;
  }

  Shot shot() const {
    Shot s;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) s.cells[r - 1][c - 1] = cell(r, c);
    s.cursor_row = cursor_row();
    s.cursor_col = cursor_col();
    return s;
  }

  // Counts keys from now on (the next run's script).
  void restart_count() { delivered_ = 0; }

  Shot kept;  // what the screen showed when the script ran out

 private:
  struct Action {
    int keys;
    std::function<void()> action;
  };
  std::deque<Action> actions_;
  int delivered_ = 0;
};

// The three creatable shared files made empty and opened in a temporary
// directory; FED_CTL.DAT is left alone (forms use CTL:RECORD in memory).
class FormTest : public ::testing::Test {
 protected:
  FormTest() {
    DataFile::set_lock_timeout_ms(2000);
    for (DataFile* f : {&p.fed_file, &p.exp_file, &p.rec_file}) {
      f->create();
      EXPECT_EQ(f->error_code(), 0) << f->def().dos_name << ": " << f->error_text();
      f->share();
      EXPECT_EQ(f->error_code(), 0) << f->def().dos_name << ": " << f->error_text();
    }
  }

  // Runs `proc` under the screen services; true when it returned before the
  // script ran out (false: it was still waiting for a key).
  bool run(const std::function<void(Program&)>& proc) {
    // A poll with no key lets the terminal show screens again after an
    // earlier run used up its script.
    if (term.script_done()) term.tick(0);
    term.restart_count();
    term.kept = Shot{};
    try {
      scr.run([&] { proc(p); });
    } catch (const ScriptEnd&) {
      return false;
    }
    return true;
  }

  // Key-order contents of a file through a second connection: record
  // number to record image.
  static std::map<int64_t, std::string> images(const FileDef& def) {
    Record r(def);
    DataFile f(def, r);
    f.share();
    std::map<int64_t, std::string> out;
    EXPECT_EQ(f.error_code(), 0) << f.error_text();
    f.set_start();
    for (f.next(); f.error_code() == 0; f.next()) out[f.pointer()] = r.image();
    return out;
  }

  // Adds records through a second connection (fields not given are blank).
  static void plant(const FileDef& def, const std::vector<std::map<int, std::string>>& recs) {
    Record r(def);
    DataFile f(def, r);
    f.share();
    ASSERT_EQ(f.error_code(), 0) << f.error_text();
    for (const auto& fields : recs) {
      f.clear();
      for (const auto& [n, v] : fields) r.set(n, v);
      f.add();
      ASSERT_EQ(f.error_code(), 0) << f.error_text();
    }
  }

  // A record image with the given fields set (others blank).
  static std::string image(const FileDef& def, const std::map<int, std::string>& fields) {
    Record r(def);
    r.clear();
    for (const auto& [n, v] : fields) r.set(n, v);
    return r.image();
  }

  // Runs `proc` over a full-screen backdrop of shade characters in 0x17, so
  // that a shadow or an untouched corner shows what lies beneath.
  bool run_over_backdrop(const std::function<void(Program&)>& proc) {
    return run([&](Program& prog) {
      ScreenDef back;
      back.base_attr = 0x17;
      back.paints.push_back(area(1, 1, kRows, kCols, 0x17, 0xB0));
      ScreenGuard guard(prog.scr, back);
      proc(prog);
    });
  }

  // A text and its attribute at a screen position, as the screen showed it
  // when the script ran out.
  struct Spot {
    int row, col;
    std::string text;  // UTF-8
    int attr;          // -1: not checked
  };
  void expect_spots(const std::vector<Spot>& spots) { expect_spots(term.kept, spots); }
  static void expect_spots(const Shot& shot, const std::vector<Spot>& spots) {
    ASSERT_TRUE(shot.taken());
    for (const Spot& s : spots) {
      int width = 0;
      for (unsigned char ch : s.text) width += (ch & 0xC0) != 0x80;
      EXPECT_EQ(shot.text(s.row, s.col, width), s.text) << "at " << s.row << "," << s.col;
      if (s.attr < 0) continue;
      for (int c = s.col; c < s.col + width; ++c) {
        EXPECT_EQ(shot.attr(s.row, c), s.attr) << "attr at " << s.row << "," << c;
      }
    }
  }

  // The pop-up frame of a window run over the backdrop: the double box in
  // 0x3F, the drop shadow over the backdrop's characters in 0x08, the two
  // other corners untouched.
  void expect_window_frame(int row, int col, int height, int width) {
    int bottom = row + height - 1, right = col + width - 1;
    expect_spots({{row, col, "╔", 0x3F},
                  {row, col + 1, "══", 0x3F},
                  {row, right - 1, "╗", 0x3F},
                  {row + 1, col, "║", 0x3F},
                  {row + 1, right - 1, "║", 0x3F},
                  {bottom - 1, col, "╚═", 0x3F},
                  {bottom - 1, right - 1, "╝", 0x3F},
                  {row + 1, col + 1, " ", 0x31}});
    for (int r = row + 1; r <= bottom; ++r) {
      EXPECT_EQ(term.kept.ch(r, right), 0xB0) << "shadow at " << r << "," << right;
      EXPECT_EQ(term.kept.attr(r, right), 0x08) << "shadow at " << r << "," << right;
    }
    for (int c = col + 1; c <= right; ++c) {
      EXPECT_EQ(term.kept.ch(bottom, c), 0xB0) << "shadow at " << bottom << "," << c;
      EXPECT_EQ(term.kept.attr(bottom, c), 0x08) << "shadow at " << bottom << "," << c;
    }
    for (auto [r, c] : {std::pair{row, right}, std::pair{bottom, col}}) {
      EXPECT_EQ(term.kept.ch(r, c), 0xB0) << "corner at " << r << "," << c;
      EXPECT_EQ(term.kept.attr(r, c), 0x17) << "corner at " << r << "," << c;
    }
  }

  TempDir dir;
  FormTerminal term;
  FakeClock clock{day_number(1994, 12, 25), 10 * 3600};
  Screens scr{term, clock};
  KeyWaitReads reads{scr};
  CaptureDevices devices;
  Program p{scr, devices};
};

}  // namespace parcelo::testing
