// The main screen, cell for cell, its date and clock, and the menu bar.
#include <string>
#include <vector>

#include "shell/shell_fixture.h"

namespace parcelo::testing {
namespace {

// Checks the clock and date texts first, then the main screen as a scripted run leaves it. The
// screen tests install the options, queue any keys, clock ticks and snapshot requests on the
// terminal, run the program and compare the captured frames by row, column, text and attribute.
// The queue has to be filled before the run, which stops when the script is used up unless a key
// ends the program first. Tests that loop over cases give each one its own ProgramRun and delete
// FED_CTL.DAT after it, so that no case starts from another's options file.
TEST(MainScreenFormats, ClockAndDate) {
  struct ClockCase {
    int h, m, s;
    const char* shown;
  } clocks[] = {
      {0, 15, 30, "12:15:30AM"},  {12, 0, 0, "12:00:00PM"},   {9, 5, 7, " 9:05:07AM"},
      {0, 0, 0, "12:00:00AM"},    {11, 59, 59, "11:59:59AM"}, {13, 0, 0, " 1:00:00PM"},
      {23, 59, 59, "11:59:59PM"}, {21, 5, 7, " 9:05:07PM"},
  };
  // The time goes in as seconds since midnight: 0:15:30 is 930 and shows as 12:15:30AM. One-digit
  // hours get a leading blank, which keeps the text ten cells wide.
  for (const auto& c : clocks) EXPECT_EQ(clock_display(c.h * 3600 + c.m * 60 + c.s), c.shown);

  struct DateCase {
    int y, m, d;
    const char* shown;
  } dates[] = {
      {1991, 12, 5, "DEC  5,1991"}, {2026, 12, 20, "DEC 20,2026"}, {2000, 1, 1, "JAN  1,2000"},
      {1996, 2, 29, "FEB 29,1996"}, {2099, 9, 30, "SEP 30,2099"},
  };
  for (const auto& d : dates) EXPECT_EQ(date_display(day_number(d.y, d.m, d.d)), d.shown);
  // Day number 0 stands for no date and gives blanks of the same width as a date.
  EXPECT_EQ(date_display(0), std::string(11, ' '));
}

// Rows and columns count from 1. The high digit of attr is the background colour and the low digit
// the foreground.
struct Element {
  int row, col;
  std::string text;  // UTF-8
  uint8_t attr;
};

// Box characters take several bytes in UTF-8, so std::string(n, c) cannot repeat them.
std::string rep(const char* s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The main screen at start: "Edit Lists" highlighted, 10:00:00 on 20 December 2026.
std::vector<Element> main_screen_elements() {
  // The pieces of row 1 join without a gap up to column 80. Other rows leave cells out, such as
  // those between the bar items, which the test checks separately.
  return {
      {1, 1, "  ", 0x1E},
      {1, 3, "DEC 20,2026", 0x1E},
      {1, 14, std::string(20, ' '), 0x1E},
      {1, 34, "Parcelo V1.01a", 0x1B},
      {1, 48, std::string(21, ' '), 0x1E},
      {1, 69, "10:00:00AM", 0x1E},
      {1, 79, "  ", 0x1E},
      {2, 1, std::string(80, ' '), 0x1E},
      {3, 1, "╔" + rep("═", 78) + "╗", 0x1F},
      {4, 1, "║", 0x1F},
      {4, 2, "  ", 0x1E},
      {4, 4, "Edit Sender and Recipient information" + std::string(28, ' '), 0x1E},
      {4, 69, std::string(11, ' '), 0x1E},
      {4, 80, "║", 0x1F},
      {5, 1, "║", 0x1F},
      {5, 4, "Edit Lists", 0x21},
      {5, 21, "Print Labels", 0x1A},
      {5, 38, "Other", 0x1A},
      {5, 71, "Quit", 0x1A},
      {5, 80, "║", 0x1F},
      {6, 1, "╚" + rep("═", 78) + "╝", 0x1F},
      {22, 1, "┌" + rep("─", 78) + "┐", 0x70},
      {23, 1, "│      ", 0x70},
      {23, 8, "F1", 0x75},
      {23, 10, " for ", 0x70},
      {23, 15, "   ", 0x70},
      {23, 18, "↓", 0x75},
      {23, 19, " or ", 0x70},
      {23, 23, "Enter", 0x75},
      {23, 28, "       ", 0x70},
      {23, 35, "Esc", 0x75},
      {23, 38, " to back up" + std::string(6, ' '), 0x70},
      {23, 55, "→", 0x75},
      {23, 56, " and ", 0x70},
      {23, 61, "←", 0x75},
      {23, 62, " move between     │", 0x70},
      {24, 1, "│       Help   Selects a menu   from pull down menu", 0x70},
      {24, 52, "      pull down menus       │", 0x70},
      {25, 1, "└" + rep("─", 18) + std::string(43, ' ') + rep("─", 17) + "┘", 0x70},
  };
}

using MainScreenTest = ShellTest;

TEST_F(MainScreenTest, ScreenCellForCell) {
  install_options(true);
  EXPECT_EQ(run_program(), Ended::kScriptEnd);
  const Snapshot& f = last();
  for (const Element& e : main_screen_elements()) {
    EXPECT_TRUE(f.shows(e.row, e.col, e.text));
    // The width is counted in CP437, one byte to a cell: 78 double lines are 234 bytes in UTF-8
    // and would run past the row.
    EXPECT_TRUE(f.attrs(e.row, e.col, static_cast<int>(utf8_to_cp437(e.text).size()), e.attr));
  }
  // The bar row between the items, and the shaded field.
  for (int c : {2, 3, 14, 20, 33, 37, 43, 70, 75, 79}) EXPECT_TRUE(f.shows(5, c, " ")) << c;
  // Columns 3, 20, 37 and 70, just left of the items, are checked for being blank but not for
  // their colour.
  for (int c : {2, 14, 33, 43, 75, 79}) EXPECT_TRUE(f.attrs(5, c, 1, 0x1E)) << c;
  for (int r = 7; r <= 21; ++r) {
    EXPECT_TRUE(f.shows(r, 1, rep("▓", 80)));
    EXPECT_TRUE(f.attrs(r, 1, 80, 0x38));
  }
}

TEST_F(MainScreenTest, ClockRunsAndHelpLineFollowsTheHighlight) {
  install_options(true);
  // The tick is in milliseconds, so 1000 takes the clock from 10:00:00 to 10:00:01.
  term.tick(1000);
  term.snap();
  term.push(key::kRight);
  term.snap();
  term.push(key::kRight);
  EXPECT_EQ(run_program(), Ended::kScriptEnd);
  // Two snapshots are queued; the third is the frame at the end of the script.
  ASSERT_EQ(term.snapshots.size(), 3u);
  EXPECT_TRUE(term.snapshots[0].shows(1, 69, "10:00:01AM"));
  EXPECT_TRUE(term.snapshots[1].shows(
      4, 4, "Print one time labels or print from list" + std::string(25, ' ')));
  // A shorter text leaves nothing of the longer one behind.
  EXPECT_TRUE(
      term.snapshots[2].shows(4, 4, "Edit program options and settings" + std::string(32, ' ')));
  // The help text field is 65 cells, columns 4 to 68, whatever the length of the text in it.
  EXPECT_TRUE(term.snapshots[2].attrs(4, 4, 65, 0x1E));
}

TEST_F(MainScreenTest, FullHelpWindowStaysWholeWhileTheHelpLineRuns) {
  install_options(true);
  std::string text = "[Main2: Main2]\n";
  for (int i = 1; i <= 20; ++i) text += "Help line " + std::to_string(i) + "\n";
  write_file("Parcel01.hlp", text);
  term.push(key::kF1);
  term.tick(1000);  // the idle procedure rewrites row 4 meanwhile
  term.snap();
  term.push(key::kEsc);
  EXPECT_EQ(run_program(), Ended::kScriptEnd);
  ASSERT_GE(term.snapshots.size(), 1u);
  const Snapshot& f = term.snapshots[0];
  // The box is found by its first text line, the row below its top border.
  int top = 0, left = 0, right = 0, bottom = 0;
  for (int r = 2; r <= kRows && !top; ++r)
    for (int c = 1; c + 13 <= kCols; ++c)
      if (f.text(r, c, 14) == "║ Help line 1 ") {
        top = r - 1;
        left = c;
        break;
      }
  ASSERT_GT(top, 0) << f.dump();
  EXPECT_TRUE(f.shows(top, left, "╔")) << f.dump();
  for (int c = left + 1; c <= kCols && !right; ++c)
    if (f.text(top + 1, c, 1) == "║") right = c;
  ASSERT_GT(right, 0) << f.dump();
  for (int r = top + 1; r <= kRows && !bottom; ++r)
    if (f.text(r, left, 1) == "╚") bottom = r;
  // At least 16 rows must lie between the two borders.
  ASSERT_GT(bottom, top + 16) << f.dump();
  EXPECT_TRUE(f.shows(bottom, right, "╝"));
  // The top border is border lines and the title, nothing written over it.
  std::string border;
  for (int c = left + 1; c < right; ++c) border += f.text(top, c, 1);
  const size_t title = border.find(" Main2 ");
  ASSERT_NE(title, std::string::npos) << f.dump();
  // The title goes with the blank on each side of it, seven bytes in all.
  border.erase(title, 7);
  std::string lines;
  // A double line is three bytes in UTF-8, so the byte count divided by 3 is the number of cells.
  // Any other character in the border makes the comparison fail.
  for (size_t i = 0; i < border.size() / 3; ++i) lines += "═";
  EXPECT_EQ(border, lines) << f.dump();
  EXPECT_NE(f.dump().find("Help line 16"), std::string::npos) << f.dump();
  EXPECT_TRUE(f.shows(4, 4, "Edit Sender and Recipient information")) << f.dump();
}

// Which bar item is highlighted in a frame: 0 when none or several.
int highlighted(const Snapshot& f) {
  const int cols[] = {4, 21, 38, 71};
  int found = 0;
  // A second match turns found into -1, which counts as true, so a third match leaves it at -1.
  for (int i = 0; i < 4; ++i)
    if (f.attr(5, cols[i]) == 0x21) found = found ? -1 : i + 1;
  return found < 0 ? 0 : found;
}

TEST_F(MainScreenTest, BarKeysMoveTheHighlight) {
  // The keys start from "Edit Lists" highlighted; item counts the bar items from 1 at the left.
  struct Case {
    const char* name;
    std::vector<int> keys;
    int item;
    int beeps;
  } cases[] = {
      {"right", {key::kRight}, 2, 0},
      {"left wraps to Quit", {key::kLeft}, 4, 0},
      {"right wraps to Edit Lists", {key::kLeft, key::kRight}, 1, 0},
      {"P", {'P'}, 2, 0},
      {"O", {'O'}, 3, 0},
      {"Q", {'Q'}, 4, 0},
      {"E from Quit", {'Q', 'E'}, 1, 0},
      {"lower case", {'o'}, 3, 0},
      {"X beeps", {key::kRight, 'X'}, 2, 1},
      // Back on the bar, the item its value variable names is highlighted.
      {"Esc stays on the bar", {key::kRight, key::kEsc, key::kEsc, key::kEsc}, 1, 0},
      {"Up stays on the bar", {key::kRight, key::kUp}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run;
    install_options(true);
    for (int k : c.keys) run.term.push(k);
    EXPECT_EQ(run.run(), Ended::kScriptEnd);
    const Snapshot& f = run.term.last();
    EXPECT_EQ(highlighted(f), c.item) << f.dump();
    // Row 7 is where a pull-down shows its first item, so unbroken shading there means that none
    // is open.
    EXPECT_TRUE(f.shows(7, 1, rep("▓", 80))) << "a pull-down opened";
    EXPECT_EQ(run.term.beeps(), c.beeps);
    std::filesystem::remove(dir / "FED_CTL.DAT");
  }
}

TEST_F(MainScreenTest, EnterDownAndCtrlEnterOpenThePullDown) {
  // The expected item text includes its trailing blanks, which pad it to the inside width of the
  // window.
  struct Case {
    const char* name;
    std::vector<int> keys;
    int row, col;
    const char* first_item;
  } cases[] = {
      {"Enter", {key::kEnter}, 7, 4, "Edit Fed Express Sender Info "},
      {"Down", {key::kRight, key::kDown}, 7, 21, "Print Fed Express Labels from list "},
      {"Ctrl-Enter", {'O', key::kCtrlEnter}, 7, 38, "Edit Program Options"},
      {"letter then Enter", {'Q', key::kEnter}, 7, 71, "Quit    "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    install_options(true);
    ProgramRun run;
    for (int k : c.keys) run.term.push(k);
    EXPECT_EQ(run.run(), Ended::kScriptEnd);
    EXPECT_TRUE(run.term.last().shows(c.row, c.col, c.first_item));
    std::filesystem::remove(dir / "FED_CTL.DAT");
  }
}

TEST_F(MainScreenTest, CtrlEscOnTheBarEndsTheProgram) {
  install_options(true);
  term.push_keys({key::kRight, key::kCtrlEsc, key::kEnter});
  EXPECT_EQ(run_program(), Ended::kReturned);
  // The Enter queued after Ctrl-Esc must still be unread, which shows that the program ended at
  // Ctrl-Esc and not at the end of the script.
  EXPECT_FALSE(term.script_done());
}

}  // namespace
}  // namespace parcelo::testing
