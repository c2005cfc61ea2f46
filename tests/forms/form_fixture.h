// A headless program for form tests: the data files in a temporary
// directory, the clock at 25 December 1994, 10:00:00, and label devices that
// keep what is printed.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "forms/program.h"
#include "support/bulk_records.h"
#include "support/program_fixture.h"

namespace parcelo::testing {

// The three creatable shared files made empty and opened in a temporary
// directory; FED_CTL.DAT is left alone (forms use CTL:RECORD in memory).
class FormTest : public ProgramTest<> {
 protected:
  FormTest() : ProgramTest(day_number(1994, 12, 25), 10 * 3600) {
    current_data().set_lock_timeout_ms(2000);
    station.make_files({&fed_file(p), &exp_file(p), &p.rec_file});
  }

  // Runs `proc` under the screen services; true when it returned before the
  // script ran out (false: it was still waiting for a key).
  bool run(const std::function<void(Program&)>& proc) {
    return station.run_top([&] { proc(p); }) == Ended::kReturned;
  }

  // Key-order contents of a file through a second connection: record
  // number to record image.
  static std::map<int64_t, std::string> images(const FileDef& def) {
    Record r(def);
    DataFile f(current_data(), def, r);
    Status f_st = f.share();
    std::map<int64_t, std::string> out;
    EXPECT_EQ(f_st.number(), 0) << f_st.text();
    f.set_start();
    while (f.next().ok()) out[f.pointer()] = r.image();
    return out;
  }

  // Adds records through a second connection in one transaction (fields
  // not given are blank).
  static void plant(const FileDef& def, const std::vector<std::map<int, std::string>>& recs) {
    add_records(def, static_cast<int64_t>(recs.size()), [&](Record& r, int64_t i) {
      for (const auto& [n, v] : recs[static_cast<size_t>(i)]) r.set(n, v);
    });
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
  void expect_spots(const std::vector<Spot>& spots) { expect_spots(term.last(), spots); }
  static void expect_spots(const Snapshot& shot, const std::vector<Spot>& spots) {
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
    const Snapshot& shot = term.last();
    expect_spots({{row, col, "╔", 0x3F},
                  {row, col + 1, "══", 0x3F},
                  {row, right - 1, "╗", 0x3F},
                  {row + 1, col, "║", 0x3F},
                  {row + 1, right - 1, "║", 0x3F},
                  {bottom - 1, col, "╚═", 0x3F},
                  {bottom - 1, right - 1, "╝", 0x3F},
                  {row + 1, col + 1, " ", 0x31}});
    for (int r = row + 1; r <= bottom; ++r) {
      EXPECT_EQ(shot.ch(r, right), 0xB0) << "shadow at " << r << "," << right;
      EXPECT_EQ(shot.attr(r, right), 0x08) << "shadow at " << r << "," << right;
    }
    for (int c = col + 1; c <= right; ++c) {
      EXPECT_EQ(shot.ch(bottom, c), 0xB0) << "shadow at " << bottom << "," << c;
      EXPECT_EQ(shot.attr(bottom, c), 0x08) << "shadow at " << bottom << "," << c;
    }
    for (auto [r, c] : {std::pair{row, right}, std::pair{bottom, col}}) {
      EXPECT_EQ(shot.ch(r, c), 0xB0) << "corner at " << r << "," << c;
      EXPECT_EQ(shot.attr(r, c), 0x17) << "corner at " << r << "," << c;
    }
  }
};

}  // namespace parcelo::testing
