// A headless program for the settings tests: the clock at 7 March 1994,
// 10:00:00, label devices that refuse every open, the options file open for
// shared use, COLOR.DAT holding a given scheme.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "recfile/record_file.h"
#include "records/layout.h"
#include "settings/internal/edit_colors.h"
#include "support/expect_ok.h"
#include "support/program_fixture.h"

namespace parcelo::testing {

class SettingsTest : public ProgramTest<> {
 protected:
  SettingsTest() : ProgramTest(day_number(1994, 3, 7), 10 * 3600) {
    devices.refuse_all();
    color_editor_state() = ColorEditorState{};
  }

  // FED_CTL.DAT is part of the installation; the program never creates it.
  // Tests make it through a creatable twin of its layout.
  static void make_ctl_file(const Record* record_one) {
    FileDef def = fed_ctl_file();
    def.creatable = true;
    Record buf(def);
    DataFile f(current_data(), def, buf);
    Status f_st = f.create();
    ASSERT_EQ(f_st.number(), 0) << f_st.text();
    if (record_one) {
      f_st = f.share();
      ASSERT_EQ(f_st.number(), 0) << f_st.text();
      buf.set_image(record_one->image());
      f_st = f.add();
      ASSERT_EQ(f_st.number(), 0) << f_st.text();
      f.close();
    }
  }

  // Opens the options file as start-up does and reads record 1 if any.
  void start_with_ctl() {
    Status p_ctl_file_st = p.ctl_file.share();
    ASSERT_EQ(p_ctl_file_st.number(), 0) << p_ctl_file_st.text();
    p_ctl_file_st = p.ctl_file.get(1);
    if (p_ctl_file_st.number() != 0) p.ctl.clear();
    p.print_date = date_from_text(p.ctl.get(Ctl::LABEL_DATE));
  }

  // Record 1 of FED_CTL.DAT as another reader sees it; empty when missing.
  static std::string stored_ctl() {
    Record buf(fed_ctl_file());
    DataFile f(current_data(), fed_ctl_file(), buf);
    EXPECT_OK(f.share());
    Status f_st = f.get(1);
    return f_st.number() == 0 ? buf.image() : std::string();
  }

  static void store_colors(const Palette& pal) {
    Record rec(color_file());
    DataFile f(current_data(), color_file(), rec);
    EXPECT_OK(f.create());
    Status f_st = f.open();
    ASSERT_EQ(f_st.number(), 0) << f_st.text();
    rec.set(Color::COLOR_PALT, std::string(pal.begin(), pal.end()));
    f_st = f.add();
    ASSERT_EQ(f_st.number(), 0) << f_st.text();
    f.close();
  }

  static Palette stored_colors() {
    Record rec(color_file());
    DataFile f(current_data(), color_file(), rec);
    EXPECT_OK(f.open());
    EXPECT_OK(f.get(1));
    Palette pal{};
    std::string b = rec.get(Color::COLOR_PALT);
    for (size_t i = 0; i < pal.size(); ++i) pal[i] = static_cast<uint8_t>(b[i]);
    f.close();
    return pal;
  }

  void keys(std::initializer_list<int> ks) { term.push_keys(ks); }

  // Runs `proc` on the script; true when it returned before the script ran
  // out (false: it was still waiting for a key, or it ended the program).
  bool run(const std::function<void(Program&)>& proc) {
    bool returned = false;
    station.run_top([&] {
      proc(p);
      returned = true;
    });
    return returned;
  }

  // Runs `proc` until the script is used up and returns the screen as it
  // was while `proc` waited for its next key.
  Snapshot screen_while_waiting(const std::function<void(Program&)>& proc) {
    EXPECT_FALSE(run(proc)) << "returned instead of waiting";
    return term.last();
  }
};

}  // namespace parcelo::testing
