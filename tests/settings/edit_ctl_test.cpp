/*
 * Drives the options form with scripted keys and checks what a save, an abort or a conflict leaves
 * behind. A test puts a record in FED_CTL.DAT, opens it the way start-up does, queues its keys and
 * only then runs the form, because a form that runs out of keys counts as not returned. Results
 * are compared in the program's own record and in the file as read through a second handle, often
 * along with the print date and form action. Two tests use the idle hook to act as another station
 * while the form waits.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/settings.h"
#include "settings_fixture.h"
#include "support/expect_ok.h"

namespace parcelo::testing {
namespace {

using namespace key;

// Screen cells of the form (window at row 4, column 15).
constexpr int kWinRow = 4, kWinCol = 15;
// Form positions count from 1, so the window corner maps to itself: srow(1) is 4, and scol(37) is
// 15 + 37 - 1 = 51.
int srow(int r) {
  return kWinRow + r - 1;
}
int scol(int c) {
  return kWinCol + c - 1;
}

Record options(std::string_view code10, std::string_view date, std::string_view fed,
               std::string_view exp, std::string_view device, std::string_view onetime) {
  Record r(fed_ctl_file());
  r.clear();
  r.set(Ctl::PRN_10CPI, code10);
  // The literal is split because F is a hex digit: written as one piece, the escape would swallow
  // it.
  r.set(Ctl::PRN_UNCOMP,
        "\x1b"
        "F");
  r.set(Ctl::LABEL_DATE, date);
  r.set(Ctl::FED_SENDER, fed);
  r.set(Ctl::EXP_SENDER, exp);
  r.set(Ctl::DEVICE, device);
  r.set(Ctl::SAVE_ONETIME, onetime);
  return r;
}

class EditCtl : public SettingsTest {
 protected:
  // The file has to exist before it is opened, since only the fixture's creatable layout can make
  // it.
  void start(const Record& stored) {
    make_ctl_file(&stored);
    start_with_ctl();
  }
  // Enter through fields 2..n-1 so that the next key goes to field n.
  void to_field(int n) {
    // The form opens on field 2, so to_field(2) sends nothing and to_field(4) sends two Enters.
    for (int f = 2; f < n; ++f) term.push(kEnter);
  }
  void type(std::string_view s) {
    // Going through unsigned char keeps bytes above 127 from becoming negative key codes.
    for (unsigned char c : s) term.push(c);
  }

  Record before{
      options("\x1b"
              "E",
              " 3/07/94", "Yes", "No", "LPT1", "Yes")};
};

TEST_F(EditCtl, LeavingWithoutSavingKeepsFileMemoryAndDate) {
  struct Case {
    const char* what;
    std::vector<int> keys;
  };
  // Six Enters lead from field 2 to field 8, the device.
  std::vector<int> device = {kEnter, kEnter, kEnter, kEnter, kEnter, kEnter, 'C', 'O', 'M', '2'};
  std::vector<int> date = {kEnter, kEnter, '1', '2', '2', '5', '9', '5'};
  // The last case needs three Escs: two step back from field 4 to field 2, and the third leaves
  // the form.
  const Case cases[] = {
      {"device typed, Ctrl-Esc",
       [&] {
         auto k = device;
         k.push_back(kCtrlEsc);
         return k;
       }()},
      {"date typed, Ctrl-Esc",
       [&] {
         auto k = date;
         k.push_back(kCtrlEsc);
         return k;
       }()},
      {"Esc from field 2", {kEsc}},
      {"Esc back from field 4", {kEnter, kEnter, kEsc, kEsc, kEsc}},
  };
  // Stored once for all cases, so a case that wrongly saved would also upset the ones after it.
  start(before);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int k : c.keys) term.push(k);
    // Set to a different value first, so that finding kChange afterwards proves the form set it.
    p.form_action = FormAction::kDone;
    ASSERT_TRUE(run(edit_ctl));
    EXPECT_EQ(stored_ctl(), before.image());
    EXPECT_EQ(p.ctl.image(), before.image());
    EXPECT_EQ(p.print_date, day_number(1994, 3, 7));
    EXPECT_EQ(p.form_action, FormAction::kChange);
  }
}

TEST_F(EditCtl, SavedDateBecomesThePrintDate) {
  start(before);
  to_field(4);
  // Only the digits are typed; the slashes in the expected 12/25/95 come from the field.
  type("122595");
  term.push(kEnter);
  term.push(kCtrlEnter);
  ASSERT_TRUE(run(edit_ctl));
  EXPECT_EQ(p.ctl.get(Ctl::LABEL_DATE), "12/25/95");
  EXPECT_EQ(stored_ctl(), p.ctl.image());
  EXPECT_EQ(p.print_date, day_number(1995, 12, 25));
  EXPECT_EQ(p.form_action, FormAction::kChange);
}

TEST_F(EditCtl, PrinterCodesTakeControlCharactersAsTyped) {
  struct Case {
    int field;  // 2 or 3
    std::vector<int> keys;
    std::string want;
  };
  // Codes are padded with blanks to ten characters, so ESC P is followed by eight spaces.
  const Case cases[] = {
      {2, {27, 'P'}, std::string("\x1bP") + std::string(8, ' ')},
      {2, {15}, std::string("\x0f") + std::string(9, ' ')},
      {3, {18, 255, 1, 127}, std::string("\x12\xff\x01\x7f") + std::string(6, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // Both codes start blank because typing overwrites in place: a lone 15 typed over ESC E would
    // leave the E behind.
    Record blank = options("", " 3/07/94", "Yes", "Yes", "LPT1", "Yes");
    blank.set(Ctl::PRN_UNCOMP, "");
    std::filesystem::remove("FED_CTL.DAT");
    // The handle is still open from the previous case, and start opens it again on a new file.
    p.ctl_file.close();
    start(blank);
    to_field(c.field);
    for (int k : c.keys) term.push(k);
    term.push(kCtrlEnter);
    ASSERT_TRUE(run(edit_ctl));
    int f = c.field == 2 ? Ctl::PRN_10CPI : Ctl::PRN_UNCOMP;
    EXPECT_EQ(p.ctl.get(f), c.want);
    Record stored(fed_ctl_file());
    stored.set_image(stored_ctl());
    EXPECT_EQ(stored.get(f), c.want);
  }
}

TEST_F(EditCtl, CtrlEnterOnFieldTwoSavesEverything) {
  start(before);
  // The A replaces only the ESC of the stored ESC E, which gives AE; the fields never visited must
  // be saved unchanged.
  keys({'A', kCtrlEnter});
  ASSERT_TRUE(run(edit_ctl));
  Record want = before;
  want.set(Ctl::PRN_10CPI, "AE");
  EXPECT_EQ(p.ctl.image(), want.image());
  EXPECT_EQ(stored_ctl(), want.image());
  EXPECT_EQ(p.form_action, FormAction::kChange);
  EXPECT_EQ(p.print_date, day_number(1994, 3, 7));
}

TEST_F(EditCtl, BlankAnswersAcceptedAtOnceBecomeYes) {
  struct Case {
    const char* what;
    bool record_exists;
  };
  for (Case c : {Case{"blank record 1", true}, Case{"empty file", false}}) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove("FED_CTL.DAT");
    p.ctl_file.close();
    Record blank(fed_ctl_file());
    blank.clear();
    blank.set(Ctl::LABEL_DATE, " 3/07/94");
    make_ctl_file(c.record_exists ? &blank : nullptr);
    start_with_ctl();
    // With an empty file the read of record 1 fails and the record in memory is cleared, which
    // would lose the date.
    p.ctl.set_image(blank.image());  // start-up stamps the date either way
    keys({kCtrlEnter});
    ASSERT_TRUE(run(edit_ctl));
    Record stored(fed_ctl_file());
    stored.set_image(stored_ctl());
    for (int f : {Ctl::FED_SENDER, Ctl::EXP_SENDER, Ctl::SAVE_ONETIME}) {
      EXPECT_EQ(stored.get(f), "Yes") << f;
      EXPECT_EQ(p.ctl.get(f), "Yes") << f;
    }
    EXPECT_EQ(stored.trimmed(Ctl::DEVICE), "");
  }
}

TEST_F(EditCtl, YesNoMenusStartOnTheCurrentAnswer) {
  struct Case {
    std::string stored;
    std::vector<int> keys;
    std::string want;
  };
  // A blank answer starts on Yes, and Right from No wraps round to Yes. The answer is three wide,
  // hence the blank after No.
  const Case cases[] = {
      {"No", {kEnter}, "No "},
      {"Yes", {kEnter}, "Yes"},
      {"", {kEnter}, "Yes"},
      {"No", {'Y', kEnter}, "Yes"},
      {"Yes", {kRight, kEnter}, "No "},
      {"No", {kRight, kEnter}, "Yes"},
  };
  start(before);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored + " then " + std::to_string(c.keys.front()));
    // The previous case may have saved another answer, so record 1 is read again before its answer
    // is changed and put back.
    EXPECT_OK(p.ctl_file.get(1));
    p.ctl.set(Ctl::EXP_SENDER, c.stored);
    Status p_ctl_file_st = p.ctl_file.put();
    ASSERT_EQ(p_ctl_file_st.number(), 0);
    to_field(6);
    for (int k : c.keys) term.push(k);
    term.push(kCtrlEnter);
    ASSERT_TRUE(run(edit_ctl));
    EXPECT_EQ(p.ctl.get(Ctl::EXP_SENDER), c.want);
  }
}

TEST_F(EditCtl, WindowLayout) {
  start(before);
  // No keys are queued, so the snapshot shows the form at its first wait, on field 2.
  const Snapshot screen = screen_while_waiting(edit_ctl);
  EXPECT_EQ(screen.text(srow(2), scol(16), 20), "Edit Program Options");
  for (int r : {4, 6, 7, 9, 11, 12, 13}) {
    EXPECT_EQ(screen.ch(srow(r), scol(36)), ':') << "row " << r;
  }
  // The Yes/No items beside the answers.
  for (int r : {9, 11, 12}) {
    EXPECT_EQ(screen.text(srow(r), scol(42), 3), "Yes");
    EXPECT_EQ(screen.text(srow(r), scol(46), 2), "No");
    EXPECT_EQ(screen.attr(srow(r), scol(42)), 0x3E);
  }
  EXPECT_EQ(screen.text(srow(9), scol(37), 3), "Yes");
  EXPECT_EQ(screen.text(srow(11), scol(37), 3), "No ");
  EXPECT_EQ(screen.text(srow(13), scol(37), 4), "LPT1");
  EXPECT_EQ(screen.text(srow(7), scol(37), 8), " 3/07/94");
  EXPECT_EQ(screen.text(srow(15), scol(11), 9), " Ctrl-Esc");
  EXPECT_EQ(screen.attr(srow(15), scol(12)), 0x3A);
  EXPECT_EQ(screen.text(srow(16), scol(31), 12), "Save changes");
  // Field 2 is being edited.
  EXPECT_EQ(screen.attr(srow(4), scol(37)), 0x70);
}

TEST_F(EditCtl, AnotherStationsChangeIsShownThenTheRetrySaves) {
  start(before);
  Record other_buf(fed_ctl_file());
  // A second handle with its own buffer, so the other station's edits don't touch the program's
  // record.
  DataFile other(current_data(), fed_ctl_file(), other_buf);
  Status other_st = other.share();
  ASSERT_EQ(other_st.number(), 0) << other_st.text();

  bool other_wrote = false;
  std::string message_seen, device_seen;
  int beeps_before = term.beeps();
  // Stays at -1 if the conflict is never seen, which makes the later beep comparison fail.
  int beeps_at_conflict = -1;
  // The other station writes while the form waits for its first key; the
  // conflict is read back while the form waits again on field 2.
  scr.set_idle([&] {
    // The first idle call writes COM1; later ones wait for the message and capture it once,
    // together with the four device characters on screen.
    if (!other_wrote) {
      EXPECT_OK(other.get(1));
      other_buf.set(Ctl::DEVICE, "COM1");
      other_st = other.put();
      other_wrote = other_st.number() == 0;
    } else if (message_seen.empty() && p.message_line.find("CHANGED") != std::string::npos) {
      message_seen = p.message_line;
      for (int c = 0; c < 4; ++c)
        device_seen += static_cast<char>(scr.cell(srow(13), scol(37 + c)).ch);
      beeps_at_conflict = term.beeps();
    }
  });
  // The tick comes before the Z so that the other station writes after the form has read the
  // record but before the first save.
  term.tick();
  keys({'Z', kCtrlEnter});
  term.tick();
  keys({'Q', kCtrlEnter});
  ASSERT_TRUE(run(edit_ctl));
  ASSERT_TRUE(other_wrote);

  EXPECT_EQ(message_seen, centre("CHANGED BY ANOTHER STATION", 30));
  EXPECT_EQ(device_seen, "COM1");
  EXPECT_GT(beeps_at_conflict, beeps_before);
  // The second save stores the user's new entry over the other station's.
  Record want = before;
  // COM1 survives from the other station, while Q replaces the first character of the code, giving
  // QE.
  want.set(Ctl::DEVICE, "COM1");
  want.set(Ctl::PRN_10CPI, "QE");
  EXPECT_EQ(stored_ctl(), want.image());
  EXPECT_EQ(p.ctl.image(), want.image());
}

TEST_F(EditCtl, RemovedRecordIsAddedAgainOnSave) {
  start(before);
  Record other_buf(fed_ctl_file());
  DataFile other(current_data(), fed_ctl_file(), other_buf);
  EXPECT_OK(other.share());
  bool removed = false;
  scr.set_idle([&] {
    // Idle can run more than once, but the record can be removed only once.
    if (removed) return;
    EXPECT_OK(other.get(1));
    Status other_st = other.remove();
    removed = other_st.number() == 0;
  });
  term.tick();
  keys({'B', kCtrlEnter});
  ASSERT_TRUE(run(edit_ctl));
  ASSERT_TRUE(removed);
  Record want = before;
  want.set(Ctl::PRN_10CPI, "BE");
  // stored_ctl reads record 1, so the record added again must be found under that number.
  EXPECT_EQ(stored_ctl(), want.image());
}

}  // namespace
}  // namespace parcelo::testing
