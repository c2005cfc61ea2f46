// The accept loop through the headless screen: forward and backward moves,
// alert keys, the automatic pass, key sources and the idle procedure.
#include <gtest/gtest.h>

#include "support/headless_fixture.h"

namespace parcelo {
namespace {

using testing::Ended;
using testing::HeadlessTest;

Field entry(int row, int col, int width, std::string& var, EntryOptions options = {}) {
  return text_field(row, col, width, var_of(var), options);
}

Field menu(std::vector<std::string> texts, bool wrap = false) {
  MenuField f;
  f.wrap = wrap;
  for (size_t i = 0; i < texts.size(); ++i)
    f.items.push_back(MenuItem{texts[i], 1, 2 + 8 * static_cast<int>(i)});
  return menu_field(1, 1, std::move(f));
}

using Returns = std::vector<std::pair<int, int>>;  // (field, keycode) per accept

// A form like the program's: placeholder, three entry fields (the second
// required), placeholder.
class FormTest : public HeadlessTest {
 protected:
  std::string a = std::string(5, ' '), b = std::string(5, ' '), c = std::string(5, ' ');
  ScreenDef def() {
    ScreenDef d;
    d.row = 5;
    d.col = 10;
    d.height = 8;
    d.width = 30;
    d.base_attr = 0x1F;
    d.fields = {placeholder(1, 1), entry(2, 2, 5, a), entry(3, 2, 5, b, {.required = true}),
                entry(4, 2, 5, c), placeholder(4, 8)};
    return d;
  }
  // Runs accepts until the script ends or `stop` returns were seen;
  // `after` runs after each return (the caller's loop).
  Returns accepts(const ScreenDef& d, size_t stop = 20,
                  const std::function<void()>& after = nullptr) {
    Returns out;
    hs.run([&] {
      ScreenGuard g(scr, d);
      while (out.size() < stop) {
        scr.accept();
        out.emplace_back(scr.field(), scr.keycode());
        if (after) after();
      }
    });
    return out;
  }
};

struct MoveCase {
  const char* name;
  std::vector<int> keys;
  Returns want;
  std::string a, b;
  int beeps;
};

void PrintTo(const MoveCase& c, std::ostream* os) {
  *os << c.name;
}

class MoveTest : public FormTest, public ::testing::WithParamInterface<MoveCase> {};

constexpr int kEsc = key::kEsc, kEnter = key::kEnter, kUp = key::kUp, kDown = key::kDown;
constexpr int kHome = key::kHome, kEnd = key::kEnd, kLeft = key::kLeft, kRight = key::kRight,
              kBs = key::kBackspace, kDel = key::kDel, kIns = key::kIns;

TEST_P(MoveTest, Accept) {
  const MoveCase& mc = GetParam();
  for (int k : mc.keys) term.push(k);
  EXPECT_EQ(accepts(def()), mc.want);
  EXPECT_EQ(a, mc.a);
  EXPECT_EQ(b, mc.b);
  EXPECT_EQ(term.beeps(), mc.beeps);
}

INSTANTIATE_TEST_SUITE_P(
    Moves, MoveTest,
    ::testing::Values(MoveCase{"ForwardToLastThenLastAgain",
                               {'a', kEnter, 'b', kDown, key::kTab},
                               {{1, 0},         {2, kEnter},    {3, kDown},     {4, key::kTab},
                                {5, key::kTab}, {5, key::kTab}, {5, key::kTab}, {5, key::kTab},
                                {5, key::kTab}, {5, key::kTab}, {5, key::kTab}, {5, key::kTab},
                                {5, key::kTab}, {5, key::kTab}, {5, key::kTab}, {5, key::kTab},
                                {5, key::kTab}, {5, key::kTab}, {5, key::kTab}, {5, key::kTab}},
                               "a    ",
                               "b    ",
                               0},
                      // Esc in unchanged fields walks back over field 2 to the
                      // placeholder, which completes at once with the Esc.
                      MoveCase{"EscBackToFirstPlaceholder",
                               {kEnter, kEsc, kEsc},
                               {{1, 0}, {2, kEnter}, {1, kEsc}},
                               "     ",
                               "     ",
                               0},
                      // Esc in a changed field restores it and stays there.
                      MoveCase{"EscRestoresChangedField",
                               {'x', 'y', kEsc, kEnter},
                               {{1, 0}, {2, kEnter}},
                               "     ",
                               "     ",
                               0},
                      // Up restores and moves back at once; field 2 is edited again.
                      MoveCase{"UpRestoresAndMovesBack",
                               {'x', kEnter, 'z', kUp, 'q', kEnter},
                               {{1, 0}, {2, kEnter}, {2, kEnter}},
                               "qx   ",
                               "     ",
                               0},
                      // A blank required field refuses Enter and Down with a beep.
                      MoveCase{"RequiredRefusesBlank",
                               {kEnter, kEnter, kDown, ' ', kEnter, kHome, 'r', kEnter},
                               {{1, 0}, {2, kEnter}, {3, kEnter}},
                               "     ",
                               "r    ",
                               3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormTest, BackwardSkipsFieldsNeverEntered) {
  // Field 4 is selected directly: Esc there finds no earlier field entered
  // and lands on field 1.
  term.push_keys({kEsc});
  bool selected = false;
  auto got = accepts(def(), 20, [&] {
    if (!selected) scr.select(4);
    selected = true;
  });
  EXPECT_EQ(got, (Returns{{1, 0}, {1, kEsc}}));
}

TEST_F(FormTest, FirstFieldBackwardBeepsAndStays) {
  ScreenDef d = def();
  d.fields[0] = menu({"One", "Two"});
  term.push_keys({kEsc, kUp, key::kRight, kEnter});
  auto got = accepts(d, 1);
  EXPECT_EQ(got, (Returns{{1, kEnter}}));
  EXPECT_EQ(scr.choice(), 2);
  EXPECT_EQ(term.beeps(), 2);
}

TEST_F(FormTest, AlertKeyKeepsTypedValueWithoutRequiredCheck) {
  scr.alert(key::kCtrlEnter);
  scr.alert(key::kCtrlEsc);
  term.push_keys({'h', 'i', key::kCtrlEnter, key::kCtrlEsc, 'z', kEnter});
  auto got = accepts(def(), 4);
  // Field 3 is required and blank, yet the alert key ends it; field 4 next.
  EXPECT_EQ(got, (Returns{{1, 0}, {2, key::kCtrlEnter}, {3, key::kCtrlEsc}, {4, kEnter}}));
  EXPECT_EQ(a, "hi   ");
  EXPECT_EQ(b, "     ");
  EXPECT_EQ(c, "z    ");
}

TEST_F(FormTest, AlertRangesAndClear) {
  scr.alert('0', '9');
  term.push_keys({'a', '7', 'b', '5', kEnter});
  bool cleared = false;
  auto got = accepts(def(), 3, [&] {
    if (scr.field() == 2 && !cleared) {
      scr.clear_alerts();
      cleared = true;
    }
  });
  EXPECT_EQ(got, (Returns{{1, 0}, {2, '7'}, {3, kEnter}}));
  EXPECT_EQ(b, "b5   ");
}

TEST_F(FormTest, SelectAllStopsOnBlankRequiredField) {
  a = "xx   ";
  c = "cc   ";
  scr.alert(key::kCtrlEnter);
  term.push_keys({key::kCtrlEnter, 'n', kEnter, kEnter});
  auto got = accepts(def(), 6, [&] {
    if (scr.keycode() == key::kCtrlEnter) {
      scr.update();
      scr.select(scr.field());
      scr.select_all();
    }
  });
  // The pass completes field 2 again (keycode 0), stops on blank field 3,
  // which is then edited; field 4 is edited normally afterwards.
  EXPECT_EQ(got,
            (Returns{{1, 0}, {2, key::kCtrlEnter}, {2, 0}, {3, kEnter}, {4, kEnter}, {5, kEnter}}));
  EXPECT_EQ(b, "n    ");
  EXPECT_EQ(c, "cc   ");
}

TEST_F(FormTest, SelectAllRunsToTheLastField) {
  b = "bb   ";
  ScreenDef d = def();
  d.fields.insert(d.fields.begin() + 4, key_wait(1, 1));  // key-wait before the last placeholder
  auto got = accepts(d, 6, [&] {
    if (scr.field() == 1) scr.select_all();
  });
  // Completions by the pass report 0, the key-wait field the Enter it got;
  // after the last field the pass is over and nothing is left to read.
  EXPECT_EQ(got, (Returns{{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, kEnter}, {6, kEnter}}));
}

TEST_F(FormTest, ReEditsLastEntryField) {
  ScreenDef d = def();
  d.fields.pop_back();  // field 4 is now the last
  term.push_keys({kEnter, 'x', kEnter, kEnter, 'y', kEnter, 'z', kEnter});
  auto got = accepts(d, 6);
  EXPECT_EQ(got,
            (Returns{{1, 0}, {2, kEnter}, {3, kEnter}, {4, kEnter}, {4, kEnter}, {4, kEnter}}));
  EXPECT_EQ(c, "zy   ");  // the second edit started from the stored "y"
}

TEST_F(FormTest, AliasesApplyToAcceptedKeys) {
  scr.alias('a', 'b');
  scr.alias(key::kIns, 999);  // a code no field acts on: beeps
  term.push_keys({'a', key::kIns, 'c', kEnter});
  accepts(def(), 2);
  EXPECT_EQ(a, "bc   ");
  EXPECT_EQ(term.beeps(), 1);
  scr.clear_aliases();
  term.push_keys({'a', kEnter});
  accepts(def(), 2);
  EXPECT_EQ(a, "abc  ");
}

TEST_F(FormTest, EntryFieldColoursAndCursor) {
  ScreenDef d = def();
  d.fields[1] = entry(2, 2, 5, a, {.attr = 0x3F, .edit_attr = 0x70});
  a = "ab   ";
  term.push_keys({key::kRight});
  accepts(d);
  EXPECT_TRUE(hs.attrs(6, 11, 5, 0x70));
  EXPECT_TRUE(hs.attrs(7, 11, 5, 0x3F));
  EXPECT_TRUE(hs.screen().cursor_visible);
  EXPECT_EQ(hs.screen().cursor_row, 6);
  EXPECT_EQ(hs.screen().cursor_col, 12);
}

// --- Entry field editing ---

struct EditCase {
  const char* name;
  Picture picture;
  std::string pattern;
  bool overwrite, left_justify;
  std::string initial;
  std::vector<int> keys;  // then Enter
  std::string stored;
  int beeps;
  bool controls = false;
};

void PrintTo(const EditCase& c, std::ostream* os) {
  *os << c.name;
}

class EditTest : public HeadlessTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(EditTest, Stores) {
  const EditCase& ec = GetParam();
  std::string v = ec.initial;
  ScreenDef d;
  EntryOptions options;
  options.overwrite = ec.overwrite;
  options.left_justify = ec.left_justify;
  options.controls = ec.controls;
  switch (ec.picture) {
    case Picture::kText:
      d.fields = {text_field(2, 3, static_cast<int>(ec.initial.size()), var_of(v), options)};
      break;
    case Picture::kPattern:
      d.fields = {pattern_field(2, 3, ec.pattern, var_of(v), options)};
      break;
    case Picture::kDate:
      d.fields = {date_field(2, 3, var_of(v), options)};
      break;
  }
  for (int k : ec.keys) term.push(k);
  term.push(kEnter);
  bool done = false;
  EXPECT_EQ(hs.run([&] {
    ScreenGuard g(scr, d);
    scr.accept();
    EXPECT_TRUE(hs.shows(2, 3, cp437_to_utf8(ec.stored)));
    done = true;
  }),
            Ended::kReturned)
      << hs.dump();
  EXPECT_TRUE(done);
  EXPECT_EQ(v, ec.stored);
  EXPECT_EQ(term.beeps(), ec.beeps);
}

INSTANTIATE_TEST_SUITE_P(
    Entry, EditTest,
    ::testing::Values(
        EditCase{"InsertShiftsRight", Picture::kText, "", false, false, "abc  ", {'X'}, "Xabc ", 0},
        // Control characters (a Ctrl-V'd Esc, line feed or carriage
        // return) only in fields that take them.
        EditCase{"ControlCharactersRefused",
                 Picture::kText,
                 "",
                 true,
                 false,
                 "     ",
                 {1, 10, 13, 27, 31, 127, 'a', 0x7E, 0x80},
                 "a~\x80  ",
                 6},

        EditCase{"InsertFullFieldBeeps", Picture::kText, "", false, false, "abc", {'X'}, "abc", 1},
        EditCase{"InsToggledOverwrites",
                 Picture::kText,
                 "",
                 false,
                 false,
                 "abc  ",
                 {kIns, 'X', kIns, 'Y'},
                 "XYbc ",
                 0},
        EditCase{"OverwriteIgnoresInsertState",
                 Picture::kText,
                 "",
                 true,
                 false,
                 "abc  ",
                 {'X', kIns, 'Y'},
                 "XYc  ",
                 0},
        EditCase{
            "EndThenAppend", Picture::kText, "", true, false, "abc  ", {kEnd, 'd'}, "abcd ", 0},
        EditCase{"BackspaceAndDelete",
                 Picture::kText,
                 "",
                 true,
                 false,
                 "abcde",
                 {kEnd, kBs, kHome, kDel},
                 "bcd  ",
                 0},
        // Ctrl-Y clears from the cursor to the end of the field: in a
        // pattern or a date only the digit positions, whose number then
        // fills them from the right.
        EditCase{"CtrlYClearsToTheEnd",
                 Picture::kText,
                 "",
                 false,
                 false,
                 "abcde",
                 {kRight, kRight, key::kCtrlY, 'X'},
                 "abX  ",
                 0},
        EditCase{"CtrlYAtTheStartClearsAll",
                 Picture::kText,
                 "",
                 true,
                 false,
                 "abcde",
                 {key::kCtrlY},
                 "     ",
                 0},
        EditCase{"CtrlYInAPattern",
                 Picture::kPattern,
                 "### ###-####",
                 true,
                 false,
                 "555 123-4567",
                 {kRight, kRight, kRight, key::kCtrlY},
                 "000 000-0555",
                 0},
        EditCase{"CtrlYInADate",
                 Picture::kDate,
                 "",
                 true,
                 true,
                 "12/25/94",
                 {key::kCtrlY},
                 "  /  /  ",
                 0},
        EditCase{"CtrlYInAControlsField",
                 Picture::kText,
                 "",
                 true,
                 false,
                 "\x1b"
                 "P   ",
                 {kRight, key::kCtrlY, 0x19},
                 "\x1b\x19   ",
                 0,
                 true},
        EditCase{"TypingPastTheEndBeeps",
                 Picture::kText,
                 "",
                 true,
                 false,
                 "  ",
                 {'a', 'b', 'c'},
                 "ab",
                 1},
        EditCase{"ControlCharactersAreTyped",
                 Picture::kText,
                 "",
                 true,
                 false,
                 "       ",
                 {27, 15, 'P', 10, 13, 127},
                 "\x1b\x0fP\n\r\x7f ",
                 0,
                 true},
        EditCase{"LeftJustifyStripsLeadingBlanks",
                 Picture::kText,
                 "",
                 true,
                 true,
                 "     ",
                 {' ', ' ', 'a', 'b'},
                 "ab   ",
                 0},
        EditCase{"NoLeftJustifyKeepsBlanks",
                 Picture::kText,
                 "",
                 true,
                 false,
                 "     ",
                 {' ', 'a'},
                 " a   ",
                 0},
        EditCase{"PhonePattern",
                 Picture::kPattern,
                 "### ###-####",
                 true,
                 false,
                 "000 000-0000",
                 {'5', '5', '5', '1', '2', '3', '4', '5', '6', '7'},
                 "555 123-4567",
                 0},
        EditCase{"PatternRefusesLetters",
                 Picture::kPattern,
                 "### ###-####",
                 true,
                 false,
                 "000 000-0000",
                 {'a', '1', ' '},
                 "100 000-0000",
                 2},
        EditCase{"PatternLeadingLiteral",
                 Picture::kPattern,
                 "X###-###-###",
                 true,
                 false,
                 "            ",
                 {'1', '2', '3', '4', '5', '6', '7', '8', '9'},
                 "X123-456-789",
                 0},
        EditCase{"PatternCursorSkipsLiterals",
                 Picture::kPattern,
                 "####-####-#",
                 true,
                 false,
                 "1234-5678-9",
                 {kRight, kRight, kRight, kRight, '0', kLeft, kLeft, '7'},
                 "1237-0678-9",
                 0},
        // Cleared digit positions drop out of the number, which fills the
        // digit positions from the right.
        EditCase{"PatternClearedDigits",
                 Picture::kPattern,
                 "####-####-#",
                 true,
                 false,
                 "1234-5678-9",
                 {kEnd, kDel},
                 "0123-4567-8",
                 0},
        EditCase{"DateTyped",
                 Picture::kDate,
                 "",
                 true,
                 true,
                 "  /  /  ",
                 {'1', '2', '2', '5', '9', '4'},
                 "12/25/94",
                 0},
        EditCase{"DateMonthZeroShownBlank",
                 Picture::kDate,
                 "",
                 true,
                 true,
                 "  /  /  ",
                 {'0', '3', '0', '7', '9', '4'},
                 " 3/07/94",
                 0},
        EditCase{"DateEmptyIsNoDate",
                 Picture::kDate,
                 "",
                 true,
                 true,
                 "12/25/94",
                 {kDel, kRight, kDel, kRight, kDel, kRight, kDel, kRight, kDel, kRight, kDel},
                 "  /  /  ",
                 0},
        // An impossible date beeps at Enter and stays; the fix is stored.
        EditCase{"DateImpossibleBeeps",
                 Picture::kDate,
                 "",
                 true,
                 true,
                 "  /  /  ",
                 {'0', '2', '3', '0', '9', '4', key::kEnter, kLeft, kLeft, kLeft, '2', '8'},
                 " 2/28/94",
                 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HeadlessTest, OverwriteFieldPutsTheInsertStateBackOnLeaving) {
  // Ins pressed in an overwrite field does not carry over to the next field.
  std::string a = "aaa  ", b = "abc  ";
  ScreenDef d;
  d.fields = {entry(1, 1, 5, a, {.overwrite = true}), entry(2, 1, 5, b)};
  term.push_keys({kIns, 'X', kEnter, 'Y', kEnter});
  hs.run([&] {
    ScreenGuard g(scr, d);
    scr.accept();
    scr.accept();
  });
  EXPECT_EQ(a, "Xaa  ");
  EXPECT_EQ(b, "Yabc ");
}

// --- Keys, stuffing and the idle procedure ---

TEST_F(HeadlessTest, StuffedKeysComeBeforeTypedAndPeekedOnes) {
  term.push_keys({'t', 'u'});
  EXPECT_EQ(scr.peek_key(), 't');  // peeked from the terminal, kept
  scr.putkbd(std::string("\x00\x4B\x00\x00\x50\x00\x00\x4D\x00\x00\x48\x00\x00\x1C\x00", 15));
  EXPECT_TRUE(scr.key_waiting());
  std::vector<int> got;
  for (int i = 0; i < 7; ++i) got.push_back(scr.read_key());
  EXPECT_EQ(got, (std::vector<int>{kLeft, kDown, kRight, kUp, kEnter, 't', 'u'}));
  EXPECT_FALSE(scr.key_waiting());
  EXPECT_EQ(scr.peek_key(), 0);
}

TEST_F(HeadlessTest, StuffedKeysDriveAMenu) {
  ScreenDef d;
  d.fields = {menu({"Edit", "Print", "Other", "Quit"}, true)};
  term.push('x');
  scr.putkbd(std::string("\x00\x4B\x00\x00\x50\x00", 6));  // Left, Down
  hs.run([&] {
    ScreenGuard g(scr, d);
    scr.accept();
  });
  EXPECT_EQ(scr.choice(), 4);  // Left wrapped to the last item, Down chose it
  EXPECT_EQ(scr.keycode(), kDown);
  EXPECT_FALSE(term.script_done());  // the typed key is still waiting
}

TEST_F(HeadlessTest, IdleRunsWhileWaitingAndMayNotAccept) {
  std::string v(4, ' ');
  ScreenDef d;
  d.fields = {entry(1, 1, 4, v)};
  int runs = 0, field_seen = -1;
  scr.set_idle([&] {
    ++runs;
    scr.accept();  // refused: returns at once
    field_seen = scr.field();
    scr.show(25, 1, std::to_string(runs), 3);
  });
  term.tick();
  term.tick();
  term.push('k');
  term.tick();
  EXPECT_EQ(hs.run([&] {
    ScreenGuard g(scr, d);
    scr.accept();
  }),
            Ended::kScriptEnd);
  // Once before the first wait of each key, then once per empty poll.
  EXPECT_EQ(runs, 5);
  EXPECT_EQ(field_seen, 0);
  EXPECT_TRUE(hs.shows(1, 1, "k   "));
  EXPECT_TRUE(hs.shows(25, 1, "5  "));
}

TEST_F(HeadlessTest, IdleEveryNSecondsByTheClock) {
  int runs = 0;
  scr.set_idle([&] { ++runs; }, 2);
  for (int i = 0; i < 9; ++i) term.tick(500);
  term.push('q');
  EXPECT_EQ(scr.read_key(), 'q');
  // At the start, then at 2.0 s and 4.0 s of the 4.5 s waited.
  EXPECT_EQ(runs, 3);
}

TEST_F(HeadlessTest, WaitingReadOnEmptyScriptEndsTheRun) {
  EXPECT_EQ(hs.run([&] { scr.read_key(); }), Ended::kScriptEnd);
}

}  // namespace
}  // namespace parcelo
