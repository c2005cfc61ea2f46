// Menu fields and the list field through the headless screen.
#include <gtest/gtest.h>

#include "support/headless_fixture.h"

namespace parcelo {
namespace {

using testing::Ended;
using testing::HeadlessScreen;
using testing::HeadlessTest;

constexpr int kEsc = key::kEsc, kEnter = key::kEnter, kUp = key::kUp, kDown = key::kDown,
              kLeft = key::kLeft, kRight = key::kRight, kHome = key::kHome, kEnd = key::kEnd;

// Items laid out as a bar (one row) or a column.
MenuField items(std::vector<std::string> texts, bool column, bool wrap) {
  MenuField f;
  f.wrap = wrap;
  for (size_t i = 0; i < texts.size(); ++i) {
    int k = static_cast<int>(i);
    f.items.push_back(column ? MenuItem{texts[i], 2 + k, 3} : MenuItem{texts[i], 2, 3 + 10 * k});
  }
  return f;
}

Field menu(std::vector<std::string> texts, bool column, bool wrap) {
  return menu_field(1, 1, items(std::move(texts), column, wrap));
}

struct MenuCase {
  const char* name;
  bool column, wrap;
  std::vector<int> keys;
  int field, choice, keycode, beeps;
};
void PrintTo(const MenuCase& c, std::ostream* os) {
  *os << c.name;
}

class MenuTest : public HeadlessTest, public ::testing::WithParamInterface<MenuCase> {};

// Field 1 a placeholder, 2 the menu, 3 a placeholder: a backward move from
// the menu lands on field 1.
TEST_P(MenuTest, Keys) {
  const MenuCase& mc = GetParam();
  ScreenDef d;
  d.fields = {placeholder(1, 1),
              menu({"Edit", "Print", "Other", "Quit", "Exit"}, mc.column, mc.wrap),
              placeholder(1, 1)};
  for (int k : mc.keys) term.push(k);
  EXPECT_EQ(hs.run([&] {
    ScreenGuard g(scr, d);
    scr.accept();  // field 1
    scr.accept();
  }),
            Ended::kReturned);
  EXPECT_EQ(scr.field(), mc.field);
  EXPECT_EQ(scr.choice(), mc.choice);
  EXPECT_EQ(scr.keycode(), mc.keycode);
  EXPECT_EQ(term.beeps(), mc.beeps);
}

INSTANTIATE_TEST_SUITE_P(
    Menus, MenuTest,
    ::testing::Values(
        MenuCase{"EnterChoosesFirst", false, false, {kEnter}, 2, 1, kEnter, 0},
        MenuCase{"RightLeftWrapInRow", false, false, {kLeft, kEnter}, 2, 5, kEnter, 0},
        MenuCase{
            "RightWrapsToFirst", false, false, {kEnd, kRight, kRight, kEnter}, 2, 2, kEnter, 0},
        MenuCase{"BarDownWithWrapChooses", false, true, {kRight, kDown}, 2, 2, kDown, 0},
        MenuCase{"BarDownWithoutWrapNoChoice", false, false, {kRight, kDown}, 2, 0, kDown, 0},
        MenuCase{"BarUpGoesBack", false, true, {kRight, kUp}, 1, 0, kUp, 0},
        MenuCase{"EscGoesBack", false, false, {kRight, kEsc}, 1, 0, kEsc, 0},
        MenuCase{"ColumnUpWrapsWithWrap", true, true, {kUp, kEnter}, 2, 5, kEnter, 0},
        MenuCase{
            "ColumnDownWrapsWithWrap", true, true, {kEnd, kDown, kDown, kEnter}, 2, 2, kEnter, 0},
        MenuCase{"ColumnUpWithoutWrapGoesBack", true, false, {kUp}, 1, 0, kUp, 0},
        MenuCase{"ColumnDownPastEndWithoutWrap", true, false, {kEnd, kDown}, 2, 0, kDown, 0},
        MenuCase{"ColumnLeftRightStay", true, false, {kRight, kLeft, kEnter}, 2, 1, kEnter, 0},
        MenuCase{"HomeEnd", false, false, {kEnd, kEnter}, 2, 5, kEnter, 0},
        // Letters: the next item after the current one, cyclic, any case.
        MenuCase{"LetterNextCyclic", false, false, {'e', kEnter}, 2, 5, kEnter, 0},
        MenuCase{"LetterWrapsAround", false, false, {'e', 'E', kEnter}, 2, 1, kEnter, 0},
        MenuCase{"LetterNoneBeeps", false, false, {'z', 'q', kEnter}, 2, 4, kEnter, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HeadlessTest, MenuValueVariableAndColours) {
  std::string v = "No ";
  ScreenDef d;
  MenuField m = items({"Yes", "No"}, false, false);
  m.var = var_of(v);
  m.width = 3;
  m.attr = 0x3E;
  for (auto& it : m.items) {
    it.attr = 0x3E;
    it.highlight_attr = 0x70;
  }
  d.fields = {menu_field(2, 40, m)};
  term.push_keys({kLeft});
  hs.run([&] {
    ScreenGuard g(scr, d);
    scr.accept();
  });
  // Highlighted from the variable, moved once (wrapping) to "Yes".
  EXPECT_TRUE(hs.shows(2, 3, "Yes"));
  EXPECT_TRUE(hs.attrs(2, 3, 3, 0x70));
  EXPECT_TRUE(hs.attrs(2, 13, 2, 0x3E));
  EXPECT_EQ(v, "No ");  // not chosen yet
  term.push_keys({kEnter});
  hs.run([&] {
    ScreenGuard g(scr, d);
    scr.accept();
    EXPECT_TRUE(hs.shows(2, 40, "No "));  // the value shown is the choice
  });
  EXPECT_EQ(v, "No ");
  EXPECT_EQ(scr.choice(), 2);
}

TEST_F(HeadlessTest, MenuWithoutVariableRemembersHighlightInOneOpening) {
  ScreenDef d;
  d.fields = {menu({"A", "B", "C"}, false, false), placeholder(1, 1)};
  term.push_keys({kRight, kEnter, kEsc, kEnter});
  hs.run([&] {
    ScreenGuard g(scr, d);
    scr.accept();  // chooses B
    scr.accept();  // placeholder
    scr.select(1);
    scr.accept();  // re-entered on B; Esc beeps at field 1; Enter chooses B
  });
  EXPECT_EQ(scr.choice(), 2);
  term.push_keys({kEnter});
  hs.run([&] {
    ScreenGuard g(scr, d);  // a new opening starts on the first item
    scr.accept();
  });
  EXPECT_EQ(scr.choice(), 1);
}

TEST_F(HeadlessTest, ChoiceWhileActiveAndNameDisplay) {
  ScreenDef d;
  MenuField m = items({"A", "B", "C"}, false, false);
  m.name_row = 5;
  m.name_col = 1;
  m.name_width = 8;
  m.item_names = {"Alpha", "Bravo", "Charlie"};
  m.name_active_attr = 0x70;
  m.name_attr = 0x07;
  d.fields = {menu_field(1, 1, m), placeholder(1, 1)};
  std::vector<int> seen;
  scr.set_idle([&] { seen.push_back(scr.choice()); });
  term.tick();
  term.push(kRight);
  term.tick();
  term.push(kEnter);
  hs.run([&] {
    ScreenGuard g(scr, d);
    scr.accept();
    EXPECT_TRUE(hs.shows(5, 1, "Bravo   "));
    EXPECT_TRUE(hs.attrs(5, 1, 8, 0x07));
  });
  EXPECT_EQ(seen, (std::vector<int>{1, 1, 2, 2}));
  term.push(kRight);
  hs.run([&] {
    ScreenGuard g(scr, d);
    scr.accept();
  });
  EXPECT_TRUE(hs.shows(5, 1, "Bravo   "));
  EXPECT_TRUE(hs.attrs(5, 1, 8, 0x70));
}

TEST_F(HeadlessTest, SelectAllChoosesTheHighlightedItem) {
  std::string v = "   ";
  ScreenDef d;
  MenuField m = items({"Yes", "No"}, false, false);
  m.var = var_of(v);
  d.fields = {placeholder(1, 1), menu_field(1, 1, m), placeholder(1, 1)};
  hs.run([&] {
    ScreenGuard g(scr, d);
    scr.accept();
    scr.select_all();
    scr.accept();
  });
  EXPECT_EQ(scr.field(), 2);
  EXPECT_EQ(scr.choice(), 1);
  EXPECT_EQ(scr.keycode(), 0);
  EXPECT_EQ(v, "Yes");  // a blank option becomes the first item
}

TEST_F(HeadlessTest, AlertInMenuLeavesVariableToUpdate) {
  std::string v = "Yes";
  ScreenDef d;
  MenuField m = items({"Yes", "No"}, false, false);
  m.var = var_of(v);
  d.fields = {menu_field(1, 1, m)};
  scr.alert(key::kCtrlEnter);
  term.push_keys({kRight, key::kCtrlEnter});
  hs.run([&] {
    ScreenGuard g(scr, d);
    scr.accept();
    EXPECT_EQ(scr.keycode(), key::kCtrlEnter);
    EXPECT_EQ(v, "Yes");
    scr.update(1);
  });
  EXPECT_EQ(v, "No ");
}

TEST_F(HeadlessTest, MenuValueShownInEditColourWhileActive) {
  std::string v = "No ";
  ScreenDef d;
  MenuField m = items({"Yes", "No"}, false, false);
  m.var = var_of(v);
  m.width = 3;
  m.attr = 0x3F;
  m.edit_attr = 0x70;
  d.fields = {menu_field(2, 40, m), placeholder(1, 1)};
  term.push(kLeft);
  hs.run([&] {
    ScreenGuard g(scr, d);
    EXPECT_TRUE(hs.attrs(2, 40, 3, 0x3F));
    scr.accept();
  });
  EXPECT_TRUE(hs.attrs(2, 40, 3, 0x70));  // waiting for the next key
  term.push_keys({kLeft, kEnter});
  hs.run([&] {
    ScreenGuard g(scr, d);
    scr.accept();
    EXPECT_TRUE(hs.shows(2, 40, "Yes"));
    EXPECT_TRUE(hs.attrs(2, 40, 3, 0x3F));
  });
}

TEST_F(HeadlessTest, MenuLeftWithoutChoiceKeepsItsValueOnUpdate) {
  // A highlight moved and then abandoned (Esc, Up, Down with nothing below)
  // is not what the field holds.
  for (int leave : {kEsc, kUp, kDown}) {
    std::string v = "No ";
    ScreenDef d;
    MenuField m = items({"Yes", "No"}, false, false);
    m.var = var_of(v);
    d.fields = {placeholder(1, 1), menu_field(1, 1, m), placeholder(1, 1)};
    term.push_keys({kRight, leave});
    hs.run([&] {
      ScreenGuard g(scr, d);
      scr.accept();
      scr.accept();
      EXPECT_EQ(scr.choice(), 0);
      scr.update();
    });
    EXPECT_EQ(v, "No ") << "left with " << leave;
  }
}

TEST_F(HeadlessTest, MenuUpdateTakesTheValueDisplayedSinceTheChoice) {
  // After the variable is displayed anew (another station's values), the
  // field holds that value, not the item chosen before.
  std::string v = "No ";
  ScreenDef d;
  MenuField m = items({"Yes", "No"}, false, false);
  m.var = var_of(v);
  d.fields = {menu_field(1, 1, m), placeholder(1, 1)};
  term.push_keys({kLeft, kEnter});
  hs.run([&] {
    ScreenGuard g(scr, d);
    scr.accept();
    EXPECT_EQ(v, "Yes");
    v = "No ";
    scr.display();
    scr.update();
  });
  EXPECT_EQ(v, "No ");
}

// --- The list field ---

// A list of 5 rows x 10 cells at window row 2, column 2; `filled` rows
// hold text.
class ListTest : public HeadlessTest {
 protected:
  ScreenDef def() {
    ScreenDef d;
    d.base_attr = 0x17;
    d.fields = {list_field(2, 2, 10, 5)};
    return d;
  }
  // Fills the rows, then accepts once per returned key until the script ends.
  std::vector<std::pair<int, int>> run(std::vector<int> filled, int bar = 1) {
    std::vector<std::pair<int, int>> out;  // (keycode, bar)
    hs.run([&] {
      ScreenGuard g(scr, def());
      for (int r : filled) scr.show(1 + r, 2, "row " + std::to_string(r), 10);
      scr.set_list_bar(bar);
      for (int i = 0; i < 20; ++i) {
        scr.accept();
        out.emplace_back(scr.keycode(), scr.list_bar());
        if (scr.keycode() == 0) break;
      }
    });
    return out;
  }
};

TEST_F(ListTest, BarSwapsColoursAndMoves) {
  term.push(kDown);
  hs.run([&] {
    ScreenGuard g(scr, def());
    scr.show(2, 2, "first", 10);
    scr.show(3, 2, "second", 10);
    scr.accept();
  });
  EXPECT_TRUE(hs.attrs(2, 2, 10, 0x17));
  EXPECT_TRUE(hs.attrs(3, 2, 10, 0x71));
  EXPECT_TRUE(hs.attrs(3, 12, 1, 0x17));
}

using Keys = std::vector<std::pair<int, int>>;

TEST_F(ListTest, MovesSkipBlankRowsAndHandKeysOver) {
  constexpr int kTab = key::kTab;
  struct Case {
    std::vector<int> filled;
    int bar;
    std::vector<int> keys;
    Keys want;
  };
  const Case cases[] = {
      // Up on the first row and Down on the last hand the key over.
      {{1, 2, 3, 4, 5}, 1, {kUp, kEnd, kDown}, {{kUp, 1}, {kDown, 5}}},
      // Down from the last filled row runs through the blanks to the end;
      // the next entry puts the bar back on the first filled row.
      {{1, 2}, 2, {kDown, kEnter}, {{kDown, 5}, {kEnter, 1}}},
      // Blank rows in between are skipped both ways.
      {{1, 4}, 1, {kDown, kEnter, kUp, kEnter}, {{kEnter, 4}, {kEnter, 1}}},
      {{2, 3, 4},
       1,
       {kEnter, kEnd, 'x', kHome, key::kPgDn},
       {{kEnter, 2}, {'x', 4}, {key::kPgDn, 2}}},
      {{1, 2, 3, 4, 5}, 4, {kTab, kTab}, {{kTab, 5}}},
      {{1, 2},
       1,
       {kEsc, key::kBackspace, key::kIns, key::kDel, key::kCtrlPgUp, key::kCtrlPgDn, key::kPgUp},
       {{kEsc, 1},
        {key::kBackspace, 1},
        {key::kIns, 1},
        {key::kDel, 1},
        {key::kCtrlPgUp, 1},
        {key::kCtrlPgDn, 1},
        {key::kPgUp, 1}}},
      // Other keys beep and stay.
      {{1, 2}, 1, {key::kF1 + 1, key::kCtrlEnter, kEnter}, {{kEnter, 1}}},
  };
  for (const Case& c : cases) {
    for (int k : c.keys) term.push(k);
    Keys got = run(c.filled, c.bar);
    SCOPED_TRACE(::testing::PrintToString(c.keys));
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(ListTest, UpThroughBlankRowsHandsUpOnTheFirstRow) {
  // Like Down through blank rows to the last row: the loop then acts on
  // Up with the bar on the top row.
  term.push_keys({kUp});
  EXPECT_EQ(run({3, 4}, 3), (Keys{{kUp, 1}}));
}

TEST_F(ListTest, BarSwapsTheColoursBeforeTranslation) {
  // Blue shows as Bright Red (a Blue background as Red): the bar over White
  // on Blue is Bright Red on White, not the translated colours swapped.
  Palette p = identity_palette();
  p[1] = 12;
  scr.set_palette(p);
  term.push(kDown);
  hs.run([&] {
    ScreenGuard g(scr, def());
    scr.show(2, 2, "first", 10);
    scr.show(3, 2, "second", 10);
    scr.accept();
  });
  EXPECT_TRUE(hs.attrs(2, 2, 10, translate(p, 0x17)));
  EXPECT_TRUE(hs.attrs(3, 2, 10, translate(p, 0x71)));
  EXPECT_TRUE(hs.attrs(3, 12, 1, translate(p, 0x17)));
}

TEST_F(ListTest, EmptyListCompletesWithoutReadingAKey) {
  term.push('k');
  EXPECT_EQ(run({}), (Keys{{0, 1}}));
  EXPECT_FALSE(term.script_done());
}

TEST_F(ListTest, AlertKeysAreHandedOver) {
  scr.alert(key::kCtrlEnter);
  term.push_keys({kDown, key::kCtrlEnter});
  EXPECT_EQ(run({1, 2}), (Keys{{key::kCtrlEnter, 2}}));
}

}  // namespace
}  // namespace parcelo
