// The four pull-downs: their windows, keys, sideways moves, value variables,
// the items' procedures, Quit and the redraw after a colour change.
#include <string>
#include <vector>

#include "shell/shell_fixture.h"

namespace parcelo::testing {
namespace {

// Opens the pull-downs with scripted keys and reads from the captured frames which one is open and
// which item is lit. The table in windows() gives each one's opening keys, place and texts, and
// the helpers search a frame by it. The fixture puts a recorder in place of the items' procedures,
// except Quit's, so a test can tell an item that was chosen from one that was merely highlighted.
// Keys and snapshot requests are queued before the run and take effect in that order. Tests use
// either the fixture's own program, whose values and calls they can inspect afterwards, or a new
// ProgramRun for each case.
std::string rep(const char* s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The size includes the border: "Other" has 2 items of 20 characters, so its height is 4 and its
// width 22. Items carry the trailing blanks that fill the window.
struct Window {
  const char* name;
  PullDown which;
  std::vector<int> open_keys;  // from the start, with "Edit Lists" highlighted
  int col, height, width;      // the window's row 1 is screen row 6
  std::vector<std::string> items;
  const char* help_line;
};

// The table is built once and lives until the process ends, so references and pointers into it
// stay valid. Its order must follow the values of PullDown, because window() uses them as the
// index.
const std::vector<Window>& windows() {
  static const std::vector<Window> w = {
      {"Edit Lists",
       PullDown::kEditLists,
       {key::kEnter},
       3,
       5,
       31,
       {"Edit Fed Express Sender Info ", "Edit Express Mail Sender Info",
        "Edit Recipients List         "},
       "Edit Sender and Recipient information"},
      {"Print Labels",
       PullDown::kPrintLabels,
       {key::kRight, key::kEnter},
       20,
       6,
       37,
       {"Print Fed Express Labels from list ", "Print Fed Express Labels one time  ",
        "Print Express Mail labels from list", "Print Express Mail labels one time "},
       "Print one time labels or print from list"},
      {"Other",
       PullDown::kOther,
       {key::kRight, key::kRight, key::kEnter},
       37,
       4,
       22,
       {"Edit Program Options", "Edit Color Scheme   "},
       "Edit program options and settings"},
      {"Quit",
       PullDown::kQuit,
       {key::kLeft, key::kEnter},
       70,
       3,
       10,
       {"Quit    "},
       "Exit this program"},
  };
  return w;
}

const Window& window(PullDown which) {
  return windows()[static_cast<int>(which)];
}

// The highlighted item of an open pull-down; 0 when none or several.
int highlighted(const Snapshot& f, const Window& w) {
  int found = 0;
  // Item i is on screen row 7 + i, and its first cell is one to the right of the border. The test
  // is for the attribute 0x31, so after a palette change a lit item may not be found.
  for (int i = 0; i < static_cast<int>(w.items.size()); ++i)
    if (f.attr(7 + i, w.col + 1) == 0x31) found = found ? -1 : i + 1;
  return found < 0 ? 0 : found;
}

// Which pull-down a frame shows open (by its first item), or nullptr.
const Window* open_pull_down(const Snapshot& f) {
  // The result points into the table, which lets tests compare it with the address of window(...).
  for (const Window& w : windows())
    if (f.text(7, w.col + 1, static_cast<int>(w.items[0].size())) == w.items[0]) return &w;
  return nullptr;
}

// The recorders hold a pointer to the fixture and add to its calls, so they must not run after it
// is gone.
class PullDownTest : public ShellTest {
 protected:
  void SetUp() override {
    install_options(true);
    // Every item but Quit records its call.
    for (const Window& w : windows()) {
      // Quit keeps its own procedure, since the tests need it to end the program.
      if (w.which == PullDown::kQuit) continue;
      // Items count from 1. Capturing w by reference is sound because it refers to the static
      // table; i has to be copied, as it changes and then ends with the loop.
      for (int i = 1; i <= static_cast<int>(w.items.size()); ++i)
        shell.set_item(w.which, i, [this, &w, i](Program&) {
          // An entry is the window's name and the item number, such as "Edit Lists:2".
          calls.push_back(w.name + (":" + std::to_string(i)));
        });
    }
  }
  void keys(const std::vector<int>& ks) {
    for (int k : ks) term.push(k);
  }
  std::vector<std::string> calls;
};

TEST_F(PullDownTest, WindowsHangUnderTheirBarItems) {
  for (const Window& w : windows()) {
    SCOPED_TRACE(w.name);
    ProgramRun run;
    for (int k : w.open_keys) run.term.push(k);
    EXPECT_EQ(run.run(), Ended::kScriptEnd);
    const Snapshot& f = run.term.last();
    // For "Edit Lists", column 3 and width 31 put the right border at column 33, and height 5 puts
    // the bottom border on row 10.
    const int c = w.col, last = w.col + w.width - 1, bottom = 6 + w.height - 1;
    // The corners join the menu box's bottom line and open it between them.
    EXPECT_TRUE(f.shows(
        6, c - 1, "═╗" + std::string(w.width - 2, ' ') + "╔" + (last + 1 < kCols ? "═" : "╝")));
    EXPECT_TRUE(f.attrs(6, c, 1, 0x1F));
    EXPECT_TRUE(f.attrs(6, c + 1, w.width - 2, 0x1B));
    EXPECT_TRUE(f.attrs(6, last, 1, 0x1F));
    for (int i = 0; i < static_cast<int>(w.items.size()); ++i) {
      const int r = 7 + i;
      EXPECT_TRUE(f.shows(r, c, "║" + w.items[i] + "║"));
      EXPECT_TRUE(f.attrs(r, c, 1, 0x1F));
      EXPECT_TRUE(f.attrs(r, c + 1, w.width - 2, i == 0 ? 0x31 : 0x1B));
      EXPECT_TRUE(f.attrs(r, last, 1, 0x1F));
    }
    EXPECT_TRUE(f.shows(bottom, c, "╚" + rep("═", w.width - 2) + "╝"));
    EXPECT_TRUE(f.attrs(bottom, c, w.width, 0x1F));
    // Around it the main screen stays; the help line keeps the bar item.
    EXPECT_TRUE(f.shows(bottom + 1, c, rep("▓", w.width)));
    EXPECT_TRUE(f.shows(4, 4, w.help_line));
  }
}

TEST_F(PullDownTest, KeysMoveTheHighlightAndWrap) {
  // These keys follow the window's opening keys, so they start from item 1. All items of "Print
  // Labels" begin with P, so two presses go from item 1 to item 3.
  struct Case {
    const char* name;
    PullDown which;
    std::vector<int> keys;
    int item, beeps;
  } cases[] = {
      {"down", PullDown::kPrintLabels, {key::kDown}, 2, 0},
      {"down wraps",
       PullDown::kPrintLabels,
       {key::kDown, key::kDown, key::kDown, key::kDown},
       1,
       0},
      {"up wraps", PullDown::kPrintLabels, {key::kUp}, 4, 0},
      {"letter steps", PullDown::kPrintLabels, {'P', 'P'}, 3, 0},
      {"other letter beeps", PullDown::kPrintLabels, {'X'}, 1, 1},
      {"E in Other", PullDown::kOther, {'E'}, 2, 0},
      {"only item", PullDown::kQuit, {'Q', 'Q'}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run;
    for (int k : window(c.which).open_keys) run.term.push(k);
    for (int k : c.keys) run.term.push(k);
    EXPECT_EQ(run.run(), Ended::kScriptEnd);
    const Snapshot& f = run.term.last();
    // This comes before the highlight check because highlighted() reads the cells of the window it
    // is given, whether or not that window is open.
    EXPECT_EQ(open_pull_down(f), &window(c.which)) << f.dump();
    EXPECT_EQ(highlighted(f, window(c.which)), c.item) << f.dump();
    EXPECT_EQ(run.term.beeps(), c.beeps);
  }
}

TEST_F(PullDownTest, ChosenItemRunsAndThePullDownStaysOpen) {
  // The item's procedure ends on Ctrl-Esc in a screen of its own.
  shell.set_item(PullDown::kPrintLabels, 3, [this](Program& prog) {
    calls.push_back("Print Labels:3");
    ScreenDef d;
    d.row = 10, d.col = 10, d.height = 3, d.width = 20;
    d.fields.push_back(key_wait(1, 1));
    ScreenGuard g(prog.scr, d);
    // This takes the Ctrl-Esc queued after Enter. The pull-down does not act on it, so the first
    // snapshot still shows it open at item 3.
    prog.scr.accept();
  });
  keys(window(PullDown::kPrintLabels).open_keys);
  keys({key::kDown, key::kDown, key::kEnter, key::kCtrlEsc});
  term.snap();
  keys({key::kDown, key::kEnter});
  EXPECT_EQ(run_program(), Ended::kScriptEnd);
  // The first entry comes from the procedure set above, the second from the fixture's recorder for
  // item 4.
  EXPECT_EQ(calls, (std::vector<std::string>{"Print Labels:3", "Print Labels:4"}));
  ASSERT_EQ(term.snapshots.size(), 2u);
  EXPECT_EQ(open_pull_down(term.snapshots[0]), &window(PullDown::kPrintLabels));
  EXPECT_EQ(highlighted(term.snapshots[0], window(PullDown::kPrintLabels)), 3);
  EXPECT_EQ(highlighted(last(), window(PullDown::kPrintLabels)), 4);
  EXPECT_EQ(shell.pull_down_value(PullDown::kPrintLabels), "Print Express Mail labels one time ");
}

TEST_F(PullDownTest, EscLeavesToTheBarAndKeepsTheValue) {
  // Since nothing was chosen, reopening the window in the next step starts at item 1 again.
  keys({key::kEnter, key::kDown, key::kEsc});  // highlight moved, nothing chosen
  term.snap();
  keys({key::kEnter});
  term.snap();
  // Enter sets the value to item 2, so after Esc the window reopens there.
  keys({key::kDown, key::kEnter, key::kEsc, key::kEnter});  // item 2 chosen
  EXPECT_EQ(run_program(), Ended::kScriptEnd);
  ASSERT_EQ(term.snapshots.size(), 3u);
  EXPECT_EQ(open_pull_down(term.snapshots[0]), nullptr) << term.snapshots[0].dump();
  EXPECT_EQ(term.snapshots[0].attr(5, 4), 0x21);
  EXPECT_EQ(highlighted(term.snapshots[1], window(PullDown::kEditLists)), 1);
  EXPECT_EQ(highlighted(last(), window(PullDown::kEditLists)), 2);
  EXPECT_EQ(calls, (std::vector<std::string>{"Edit Lists:2"}));
  // The value may be longer than the item, so just the item's 29 characters are compared.
  EXPECT_EQ(shell.pull_down_value(PullDown::kEditLists).substr(0, 29),
            "Edit Express Mail Sender Info");
}

TEST_F(PullDownTest, LeftAndRightOpenTheNeighbourAndWrap) {
  struct Case {
    PullDown from;
    int side;
    PullDown to;
  } cases[] = {
      {PullDown::kEditLists, key::kRight, PullDown::kPrintLabels},
      {PullDown::kEditLists, key::kLeft, PullDown::kQuit},
      {PullDown::kQuit, key::kRight, PullDown::kEditLists},
      {PullDown::kOther, key::kLeft, PullDown::kPrintLabels},
      {PullDown::kOther, key::kRight, PullDown::kQuit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(window(c.from).name) + " to " + window(c.to).name);
    ProgramRun run;
    for (int k : window(c.from).open_keys) run.term.push(k);
    run.term.push(c.side);
    EXPECT_EQ(run.run(), Ended::kScriptEnd);
    const Snapshot& f = run.term.last();
    EXPECT_EQ(open_pull_down(f), &window(c.to)) << f.dump();
    EXPECT_TRUE(f.shows(4, 4, window(c.to).help_line));
    // A bar item starts one column right of its window's border, for example "Quit" at 71 with its
    // window at 70.
    EXPECT_EQ(f.attr(5, window(c.to).col + 1), 0x21) << "bar highlight";
  }
}

TEST_F(PullDownTest, MovingSidewaysRemembersTheHighlightedItem) {
  keys(window(PullDown::kPrintLabels).open_keys);
  // Unlike Esc, a sideways move stores the highlighted item as the value, though no procedure
  // runs.
  keys({key::kDown, key::kDown, key::kRight});  // leaves with item 3 highlighted
  term.snap();
  keys({key::kLeft});
  EXPECT_EQ(run_program(), Ended::kScriptEnd);
  EXPECT_EQ(open_pull_down(term.snapshots[0]), &window(PullDown::kOther));
  EXPECT_EQ(open_pull_down(last()), &window(PullDown::kPrintLabels));
  EXPECT_EQ(highlighted(last(), window(PullDown::kPrintLabels)), 3);
  EXPECT_EQ(shell.pull_down_value(PullDown::kPrintLabels).substr(0, 35),
            "Print Express Mail labels from list");
  // Leaving "Other" with Left stored its item 1 as well: 20 characters and 12 blanks.
  EXPECT_EQ(shell.pull_down_value(PullDown::kOther), "Edit Program Options" + std::string(12, ' '));
  EXPECT_TRUE(calls.empty());
}

TEST_F(PullDownTest, CtrlEscClosesThePullDownThenEndsTheProgram) {
  keys({key::kRight, key::kEnter, key::kCtrlEsc});
  term.snap();
  // The second Ctrl-Esc is read on the bar and ends the program, so the Enter after it stays
  // unread.
  keys({key::kCtrlEsc, key::kEnter});
  EXPECT_EQ(run_program(), Ended::kReturned);
  EXPECT_FALSE(term.script_done());
  ASSERT_EQ(term.snapshots.size(), 1u);
  EXPECT_EQ(open_pull_down(term.snapshots[0]), nullptr) << term.snapshots[0].dump();
  EXPECT_EQ(term.snapshots[0].attr(5, 21), 0x21);
}

TEST_F(PullDownTest, CtrlEnterChoosesTheHighlightedItem) {
  keys({key::kEnter, key::kDown, key::kCtrlEnter});
  EXPECT_EQ(run_program(), Ended::kScriptEnd);
  EXPECT_EQ(calls, (std::vector<std::string>{"Edit Lists:2"}));
  EXPECT_EQ(highlighted(last(), window(PullDown::kEditLists)), 2);
}

TEST_F(PullDownTest, QuitEndsTheProgramAndEscDoesNot) {
  keys({'Q', key::kEnter, key::kEsc});
  term.snap();
  // The first Enter reopens the window, the second chooses Quit, and the third must be left in the
  // script.
  keys({key::kEnter, key::kEnter, key::kEnter});
  EXPECT_EQ(run_program(), Ended::kReturned);
  EXPECT_FALSE(term.script_done());
  ASSERT_EQ(term.snapshots.size(), 1u);
  EXPECT_EQ(open_pull_down(term.snapshots[0]), nullptr);
  EXPECT_EQ(term.snapshots[0].attr(5, 71), 0x21);
}

TEST_F(PullDownTest, ColourChangeRedrawsAndReopensOther) {
  shell.set_item(PullDown::kOther, 2, [](Program& prog) {
    prog.palette = identity_palette();
    // The index is the colour asked for and the entry the colour shown.
    prog.palette[1] = 4;  // blue shown as red
    prog.palette_changed = 1;
  });
  keys({'O', key::kEnter, key::kDown, key::kEnter});
  EXPECT_EQ(run_program(), Ended::kScriptEnd);
  const Snapshot& f = last();
  EXPECT_EQ(open_pull_down(f), &window(PullDown::kOther)) << f.dump();
  // The lit item went from 0x31 to 0x34, which highlighted() does not look for, so the attributes
  // are checked directly below.
  EXPECT_EQ(highlighted(f, window(PullDown::kOther)), 0) << "blue is red now";
  EXPECT_TRUE(f.attrs(8, 38, 20, 0x34));  // "Edit Color Scheme" highlighted, blue on cyan
  // Both halves of an attribute go through the palette: in 0x1B the background 1 becomes 4 and the
  // foreground B stays, giving 0x4B.
  EXPECT_TRUE(f.attrs(7, 38, 20, 0x4B));  // the other item, bright cyan on blue
  EXPECT_EQ(f.attr(1, 34), 0x4B);         // the main screen was redrawn
  EXPECT_EQ(f.attr(5, 38), 0x24);
  // The flag the item set is back to 0, so the change has been dealt with and will not cause
  // another redraw.
  EXPECT_EQ(p.palette_changed, 0);
  EXPECT_EQ(shell.pull_down_value(PullDown::kOther).substr(0, 20), "Edit Color Scheme   ");
}

}  // namespace
}  // namespace parcelo::testing
