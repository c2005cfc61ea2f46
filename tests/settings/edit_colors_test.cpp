#include <gtest/gtest.h>
#include <sqlite3.h>

#include "settings/settings.h"
#include "settings_fixture.h"
#include "support/expect_ok.h"

namespace parcelo::testing {
namespace {

using namespace key;

// Screen cells of the editor (window at row 5, column 8).
constexpr int kCurrentRow = 9;  // "Current Selection:" squares
constexpr int kMenu1Row = 12;   // "Default Colors"
constexpr int kMenu2Row = 16;   // "Color Choices"
constexpr int kNameCol = 59;    // name displays
int square_col(int color) {
  return 11 + 2 * color;
}

Palette scheme(std::initializer_list<std::pair<int, uint8_t>> changes) {
  Palette pal = identity_palette();
  for (auto [i, v] : changes) pal[i] = v;
  return pal;
}

class EditColors : public SettingsTest {
 protected:
  // COLOR.DAT and PALETTE as MAIN leaves them at start.
  void start_with(const Palette& pal) {
    store_colors(pal);
    p.palette = pal;
    scr.set_palette(pal);
  }

  // Draws two cells after the editor has returned and gives their shown
  // attributes.
  std::pair<uint8_t, uint8_t> drawn(uint8_t a, uint8_t b) {
    ScreenDef d;
    d.row = 1;
    d.col = 1;
    d.height = 1;
    d.width = 2;
    d.paints = {text(1, 1, a, "A"), text(1, 2, b, "B")};
    ScreenGuard g(scr, d);
    return {scr.cell(1, 1).attr, scr.cell(1, 2).attr};
  }
};

// Right moves along the squares; the n-th colour is n Rights from Black.
void rights(ScriptTerminal& t, int n) {
  for (int i = 0; i < n; ++i) t.push(kRight);
}

TEST_F(EditColors, BlueToBrightRedSavesAndTranslatesLaterWrites) {
  start_with(identity_palette());
  rights(term, 1);
  term.push(kEnter);  // menu 1: Blue
  rights(term, 12);
  term.push(kEnter);    // menu 2: Bright Red
  keys({'q', kEnter});  // the prompt ignores other keys, Enter saves
  ASSERT_TRUE(run(edit_colors));

  Palette want = scheme({{1, 12}});
  EXPECT_EQ(stored_colors(), want);
  EXPECT_EQ(p.palette, want);
  EXPECT_EQ(scr.palette(), want);
  EXPECT_EQ(p.palette_changed, 1);
  // Blue foreground shows Bright Red; a Blue background shows Red (12 & 7).
  EXPECT_EQ(drawn(0x71, 0x17), std::make_pair(uint8_t{0x7C}, uint8_t{0x47}));
}

TEST_F(EditColors, DefaultRestoresEveryByteIncludingBlinking) {
  Palette odd = scheme({{0, 7}, {7, 0}, {9, 3}, {20, 0x15}, {31, 2}});
  start_with(odd);
  keys({kLeft, kEnter});  // Left from Black wraps to "Default"
  keys({kEnter});         // straight to the prompt: save
  ASSERT_TRUE(run(edit_colors));
  EXPECT_EQ(stored_colors(), identity_palette());
  EXPECT_EQ(p.palette, identity_palette());
  EXPECT_EQ(p.palette_changed, 1);
}

TEST_F(EditColors, CtrlEscKeepsTheStoredScheme) {
  Palette stored = scheme({{7, 0}, {0, 7}});
  struct Case {
    const char* where;
    std::vector<int> keys;
  };
  const Case cases[] = {
      {"in menu 1", {kRight, kCtrlEsc}},
      {"in menu 2 after a change", {kRight, kEnter, kRight, kRight, kCtrlEsc}},
      {"at the prompt after changes", {kRight, kEnter, kRight, kRight, kEnter, 'x', kCtrlEsc}},
      {"after Default", {kLeft, kEnter, kCtrlEsc}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    std::filesystem::remove("COLOR.DAT");
    start_with(stored);
    p.palette_changed = 0;
    for (int k : c.keys) term.push(k);
    ASSERT_TRUE(run(edit_colors));
    EXPECT_EQ(stored_colors(), stored);
    EXPECT_EQ(p.palette, stored);
    EXPECT_EQ(scr.palette(), stored);
    EXPECT_EQ(p.palette_changed, 0);
  }
}

TEST_F(EditColors, CtrlEscTakesTheSchemeStoredByAnotherStation) {
  Palette mine = scheme({{2, 5}});
  Palette theirs = scheme({{6, 14}});
  start_with(mine);
  std::filesystem::remove("COLOR.DAT");
  store_colors(theirs);
  keys({kRight, kEnter, kCtrlEsc});
  ASSERT_TRUE(run(edit_colors));
  EXPECT_EQ(p.palette, theirs);
  EXPECT_EQ(scr.palette(), theirs);
  EXPECT_EQ(stored_colors(), theirs);
}

TEST_F(EditColors, ReopenedEditorShowsTheSavedSchemeInCurrentSelectionOnly) {
  start_with(identity_palette());
  rights(term, 1);
  term.push(kEnter);
  rights(term, 12);
  keys({kEnter, kEnter});
  ASSERT_TRUE(run(edit_colors));

  rights(term, 2);  // Blue is drawn again as the highlight passes over it
  const Snapshot screen = screen_while_waiting(edit_colors);
  for (int n = 0; n < 16; ++n) {
    SCOPED_TRACE(n);
    const Cell& cur = screen.cell(kCurrentRow, square_col(n));
    EXPECT_EQ(cur.ch, 0xFE);
    EXPECT_EQ(cur.attr, n == 1 ? 0x0C : n);  // under the saved scheme
    // The menus keep the standard colours; Green is highlighted.
    const Cell& m1 = screen.cell(kMenu1Row, square_col(n));
    const Cell& m2 = screen.cell(kMenu2Row, square_col(n));
    EXPECT_EQ(m1.ch, 0xFE);
    EXPECT_EQ(m1.attr, n == 2 ? 0x72 : n);
    EXPECT_EQ(m2.attr, n);
  }
  EXPECT_EQ(screen.text(kMenu1Row, square_col(16), 7), "Default");
  EXPECT_EQ(screen.text(kMenu1Row, kNameCol, 14), "    Green     ");
  EXPECT_EQ(screen.attr(kMenu1Row, kNameCol), 0x70);
  EXPECT_EQ(screen.text(19, 11, 19), "Hit Enter to contin");
  EXPECT_EQ(screen.text(6, 32, 19), "Change Color Scheme");
}

TEST_F(EditColors, NameDisplayFollowsTheHighlight) {
  start_with(identity_palette());
  struct Case {
    int rights;
    const char* name;
  };
  const Case cases[] = {
      {3, "     Cyan     "}, {8, "     Gray     "}, {13, "Bright Magenta"}, {16, "   Default    "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rights(term, c.rights);
    const Snapshot screen = screen_while_waiting(edit_colors);
    EXPECT_EQ(screen.text(kMenu1Row, kNameCol, 14), c.name);
  }
}

TEST_F(EditColors, SkippedFirstMenuChangesTheColourChosenThereLastTime) {
  start_with(identity_palette());
  rights(term, 1);
  keys({kEnter, kCtrlEsc});  // Blue chosen, then abort
  ASSERT_TRUE(run(edit_colors));
  EXPECT_EQ(p.palette, identity_palette());

  keys({kDown});  // menu 1 without a choice
  rights(term, 14);
  keys({kEnter, kEnter});  // Yellow, save
  ASSERT_TRUE(run(edit_colors));
  EXPECT_EQ(stored_colors(), scheme({{1, 14}}));
  EXPECT_EQ(color_editor_state().color_to_change, 1);
  EXPECT_EQ(color_editor_state().new_color, 14);
}

TEST_F(EditColors, SecondMenuWithoutChoiceChangesNothing) {
  start_with(scheme({{4, 9}}));
  rights(term, 2);
  keys({kEnter, kDown, kEnter});  // Green chosen, menu 2 left with Down, save
  ASSERT_TRUE(run(edit_colors));
  EXPECT_EQ(stored_colors(), scheme({{4, 9}}));
  EXPECT_EQ(p.palette_changed, 1);
}

// COLOR.DAT is made at start; if it has gone since, a save makes it again
// and an abort keeps the scheme in force rather than an unread one.
TEST_F(EditColors, MissingColorFile) {
  Palette in_force = scheme({{3, 11}});
  p.palette = in_force;
  scr.set_palette(in_force);
  keys({kRight, kEnter, kCtrlEsc});
  ASSERT_TRUE(run(edit_colors));
  EXPECT_EQ(p.palette, in_force);
  EXPECT_EQ(scr.palette(), in_force);
  EXPECT_FALSE(std::filesystem::exists("COLOR.DAT"));

  keys({kRight, kEnter, kRight, kRight, kEnter, kEnter});  // Blue to Green, save
  ASSERT_TRUE(run(edit_colors));
  Palette want = scheme({{3, 11}, {1, 2}});
  EXPECT_EQ(stored_colors(), want);
  EXPECT_EQ(p.palette, want);
}

// A save that cannot have COLOR.DAT to itself (another station has it open)
// is refused with the reason on the stop prompt; the stored scheme stays.
TEST_F(EditColors, SaveRefusedWhileAnotherStationHasTheFileShowsWhy) {
  start_with(identity_palette());
  p.data.set_lock_timeout_ms(100);
  Record rec(color_file());
  DataFile other(p.data, color_file(), rec);
  ASSERT_OK(other.open());
  keys({kRight, kEnter, kRight, kRight, kEnter, kEnter});  // Blue to Green, save
  Snapshot stop;
  term.at_key(6, [&] { stop = term.screen(); });
  keys({kEnter, kCtrlEsc});  // past the stop prompt, then abort
  ASSERT_TRUE(run(edit_colors));
  EXPECT_TRUE(stop.contains("Program Stop"));
  EXPECT_TRUE(stop.contains("FILE IS ALREADY LOCKED"));
  EXPECT_EQ(p.palette_changed, 0);
  other.close();
  EXPECT_EQ(stored_colors(), identity_palette());
}

// A scheme record another tool stored at another length than 32 bytes is
// written anew by a save: still one record, the one start-up reads.
TEST_F(EditColors, SaveRewritesASchemeOfAnotherLength) {
  start_with(identity_palette());
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open("COLOR.DAT", &db), SQLITE_OK);
    EXPECT_EQ(
        sqlite3_exec(db, "UPDATE records SET color_palt = x'0102'", nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
  }
  keys({kRight, kEnter, kRight, kRight, kEnter, kEnter});  // Blue to Green, save
  ASSERT_TRUE(run(edit_colors));
  Palette want = scheme({{1, 2}});
  EXPECT_EQ(stored_colors(), want);
  Record rec(color_file());
  DataFile f(current_data(), color_file(), rec);
  EXPECT_OK(f.open());
  Status f_st = f.get(2);
  EXPECT_EQ(f_st.code(), Code::kRecordNotFound) << "the save added a second record";
}

}  // namespace
}  // namespace parcelo::testing
