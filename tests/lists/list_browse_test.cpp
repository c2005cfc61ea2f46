// The recipient list through the headless screen: paging, the bar, the
// locator, the three modes and their calls out.
#include <algorithm>
#include <string>
#include <vector>

#include "lists/list_fixture.h"
#include "support/expect_ok.h"

namespace parcelo::testing {
namespace {

using K = std::vector<int>;

// Helpers for key scripts. A run that ends because the script ran out makes run_list return false,
// with the list still open, while true means the list closed by itself, so each test asserts the
// one it expects before it looks at the screen.
class ListBrowse : public ListTest {
 protected:
  // The keys, then one idle poll so that a last search is not cut short.
  void keys(const K& ks) {
    for (int k : ks) term.push(k);
    term.tick();
  }
  // The parentheses matter: K(5, k) is five copies of k, while K{5, k} would be a list of two
  // keys.
  static K times(int n, int k) { return K(n, k); }
  static K cat(std::initializer_list<K> parts) {
    K out;
    for (const K& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }
  // Whether the recipient form is on screen now (in an action between keys).
  bool form_shown() const {
    // The form is recognised by its title on row 6, so a change of that row or wording would make
    // every check that no form is shown pass without testing anything.
    return term.screen().text(6, 1, kCols).find("Update Recipient") != std::string::npos;
  }
  // Whether it was on screen when the script ran out.
  bool form_kept() const {
    // Reads the screen kept at the end of the script, because by the time run_list has returned
    // the live one need not show the list any more.
    return term.last().text(6, 1, kCols).find("Update Recipient") != std::string::npos;
  }
};

TEST_F(ListBrowse, WindowLayoutInThePrintingModes) {
  plant({"R01", "R02", "R03"});
  keys({});
  ASSERT_FALSE(run_list(2));
  ASSERT_TRUE(term.last().taken());
  struct Spot {
    int row, col;
    std::string text;
    int attr;
  };
  // Columns 16 to 63 are the inside of the box. The shadow lies one column right of the frame and
  // one row below it in 0x08, and the cells at 2,65 and 23,15 keep 0x07 because the shadow is
  // offset and leaves those two corners uncovered.
  const std::vector<Spot> spots = {
      {2, 15, "╔══", 0x1F},
      {2, 63, "═╗", 0x1F},
      {3, 15, "║", 0x1F},
      {6, 15, "╟──", 0x1F},
      {6, 62, "──╢", 0x1F},
      {7, 15, "║", 0x1F},
      {19, 15, "╟─", 0x1F},
      {19, 63, "─╢", 0x1F},
      {20, 64, "║", 0x1F},
      {22, 15, "╚═", 0x1F},
      {22, 63, "═╝", 0x1F},
      {3, 17, centre("Choose Recipient  (Federal Express)", 46), 0x1B},
      {4, 29, "Sending Date: 12/25/94", 0x17},
      {5, 27, "Locate:", 0x17},
      {5, 35, std::string(18, ' '), 0x1E},
      {7, 16, " R01", 0x71},
      {7, 38, "Co R01", 0x71},
      {8, 16, " R02", 0x17},
      {20, 17, centre("F1       Enter        Esc   ", 44) + "  ", 0x1D},
      {21, 17, centre("Help      Prints      Aborts", 46), 0x17},
      {23, 16, " ", 0x08},
      {3, 65, " ", 0x08},
      {23, 65, " ", 0x08},
      {2, 65, " ", 0x07},
      {23, 15, " ", 0x07},
  };
  for (const Spot& s : spots) {
    int width = 0;
    // Counts characters, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx). "╔══" is nine
    // bytes but three cells, and a byte count would compare six cells too many.
    for (unsigned char ch : s.text) width += (ch & 0xC0) != 0x80;
    EXPECT_EQ(term.last().text(s.row, s.col, width), s.text) << s.row << "," << s.col;
    for (int c = s.col; c < s.col + width; ++c)
      EXPECT_EQ(term.last().attr(s.row, c), s.attr) << s.row << "," << c;
  }
  // The bar fills the row up to the last inside column and must not colour the frame beside it.
  EXPECT_EQ(term.last().attr(7, 63), 0x71);
  EXPECT_EQ(term.last().attr(7, 64), 0x1F);
}

TEST_F(ListBrowse, MaintenanceModeHasNoDateLine) {
  plant({"R01"});
  keys({});
  ASSERT_FALSE(run_list(1));
  EXPECT_EQ(term.last().text(3, 17, 46), centre("Display Recipients", 46));
  // All 48 inside columns are checked, so that no remnant of the sending date line can stay at
  // either end.
  EXPECT_EQ(term.last().text(4, 16, 48), std::string(48, ' '));
}

// One key script and the page it must leave: the names from top to bottom and the bar's row,
// counted from 1.
struct PageCase {
  const char* what;
  K keys;
  std::vector<std::string> shown;
  int bar;
};

TEST_F(ListBrowse, FewerThanAPageEveryCommandShowsAll) {
  // Planted out of order, so that the expected R01 to R05 shows the list sorts by name and not by
  // record number.
  plant({"R04", "R02", "R05", "R01", "R03"});
  // Each case opens the list anew with the bar on row 1. Tab shows it: it expects row 2 although
  // the End case before it finished on row 5. Four Downs reach R05, and the fifth passes the blank
  // rows and comes round to row 1.
  const std::vector<PageCase> cases = {
      {"opening", {}, range(1, 5), 1},
      {"PgDn", {key::kPgDn}, range(1, 5), 1},
      {"PgUp", {key::kPgUp}, range(1, 5), 1},
      {"Ctrl-PgDn", {key::kCtrlPgDn}, range(1, 5), 5},
      {"Ctrl-PgUp after Ctrl-PgDn", {key::kCtrlPgDn, key::kCtrlPgUp}, range(1, 5), 1},
      {"Down off the last, through the blank rows", times(5, key::kDown), range(1, 5), 1},
      {"Up on the first", {key::kUp}, range(1, 5), 1},
      {"PgDn keeps the bar", {key::kDown, key::kDown, key::kPgDn}, range(1, 5), 3},
      {"End, Home", {key::kEnd, key::kHome}, range(1, 5), 1},
      {"End", {key::kEnd}, range(1, 5), 5},
      {"Tab", {key::kTab}, range(1, 5), 2},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.what);
    keys(c.keys);
    ASSERT_FALSE(run_list(1));
    EXPECT_EQ(shown(), c.shown);
    EXPECT_EQ(bar(), c.bar);
    first_names.clear();
  }
}

TEST_F(ListBrowse, PagingThroughMoreThanAPage) {
  plant(numbered(30));
  // A page holds 12 names. Eleven Downs reach the bottom row and only the twelfth scrolls, giving
  // R02 to R13. Two PgDn would start at R25 with six names left, so the page is pulled back to R19
  // to R30 and stays full. PgUp from there goes back a whole page, to R07.
  const std::vector<PageCase> cases = {
      {"opening", {}, range(1, 12), 1},
      {"Down to the bottom row", times(11, key::kDown), range(1, 12), 12},
      {"Down past the bottom scrolls one", times(12, key::kDown), range(2, 13), 12},
      {"Up past the top scrolls back",
       cat({times(12, key::kDown), times(11, key::kUp), {key::kUp}}), range(1, 12), 1},
      {"PgDn", {key::kPgDn}, range(13, 24), 1},
      {"PgDn near the end shows the last 12", {key::kPgDn, key::kPgDn}, range(19, 30), 1},
      {"PgDn at the end", {key::kPgDn, key::kPgDn, key::kPgDn}, range(19, 30), 1},
      {"Ctrl-PgDn", {key::kCtrlPgDn}, range(19, 30), 12},
      {"PgUp from the last page", {key::kCtrlPgDn, key::kPgUp}, range(7, 18), 12},
      {"Ctrl-PgUp", {key::kCtrlPgDn, key::kCtrlPgUp}, range(1, 12), 1},
      {"PgUp at the start", {key::kPgUp}, range(1, 12), 1},
      {"PgDn then PgUp", {key::kPgDn, key::kPgUp}, range(1, 12), 1},
      {"PgDn keeps the bar row", cat({times(3, key::kDown), {key::kPgDn}}), range(13, 24), 4},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.what);
    keys(c.keys);
    ASSERT_FALSE(run_list(1));
    EXPECT_EQ(shown(), c.shown);
    EXPECT_EQ(bar(), c.bar);
  }
}

class ListLocator : public ListBrowse {
 protected:
  // Thirty names in all. The first page ends with Sable, and the twelve Z names fill exactly the
  // last page, which the tests below rely on when they expect Z01 at its top.
  ListLocator() {
    std::vector<std::string> names;
    for (const char* n : {"A01", "A02", "A03", "A04", "A05", "A06", "A07", "A08", "A09", "A10"})
      names.push_back(n);
    for (const char* n : {"Adams", "Sable", "Smart", "SMITH", "smith", "Smythe", "Taylor", "Young"})
      names.push_back(n);
    for (int i = 1; i <= 12; ++i) names.push_back((i < 10 ? "Z0" : "Z") + std::to_string(i));
    plant(names);
  }
  // The idle poll after each character lets the search for the text so far run before the next one
  // arrives. The cast keeps characters above 0x7F from becoming negative key codes.
  void type_slowly(std::string_view s) {
    for (char c : s) {
      term.push(static_cast<unsigned char>(c));
      term.tick();
    }
  }
};

TEST_F(ListLocator, FastTypingSearchesOnceSlowTypingAfterEachKey) {
  // All three keys are waiting at once, so the search runs a single time, for "SMI", and the first
  // name not below it is SMITH.
  term.push_text("SMI");
  term.tick();
  ASSERT_FALSE(run_list(1));
  EXPECT_EQ(locator(), "SMI");
  EXPECT_EQ(shown().front(), "SMITH");
  EXPECT_EQ(bar(), 1);
  // No page moved while keys were waiting.
  EXPECT_EQ(first_names, (std::vector<std::string>{"A01", "A01", "A01"}));

  first_names.clear();
  type_slowly("SMI");
  ASSERT_FALSE(run_list(1));
  EXPECT_EQ(locator(), "SMI");
  EXPECT_EQ(shown().front(), "SMITH");
  // One entry for each typed key, the top of the page before that key took effect: A01 before S,
  // Sable before M, Smart before I. The search for "SMI" itself shows only in the final page.
  EXPECT_EQ(first_names, (std::vector<std::string>{"A01", "Sable", "Smart"}));
}

TEST_F(ListLocator, BackspaceShortensAndSearchesAgain) {
  type_slowly("SMI");
  term.push(key::kBackspace);
  term.tick();
  ASSERT_FALSE(run_list(1));
  EXPECT_EQ(locator(), "SM");
  EXPECT_EQ(shown().front(), "Smart");
  EXPECT_EQ(term.last().cursor(), std::make_pair(kLocatorRow, kLocatorCol + 2));

  // Backspace down to nothing leaves the page where it is.
  type_slowly("S");
  term.push(key::kBackspace);
  // One Backspace more than there are characters, so that the key is also tried on an empty
  // locator.
  term.push(key::kBackspace);
  term.tick();
  ASSERT_FALSE(run_list(1));
  EXPECT_EQ(locator(), "");
  EXPECT_EQ(shown().front(), "Sable");
}

TEST_F(ListLocator, OtherKeysEmptyTheLocator) {
  type_slowly("SM");
  // The search for "SM" put Smart, the 13th name, at the top. A page further on would start at the
  // 25th with six names left, so the last full page is shown instead.
  term.push(key::kPgDn);
  term.tick();
  ASSERT_FALSE(run_list(1));
  EXPECT_EQ(locator(), "");
  EXPECT_EQ(shown().front(), "Z01");  // the last 12
  EXPECT_EQ(term.last().cursor(), std::make_pair(kLocatorRow, kLocatorCol));
}

TEST_F(ListLocator, BeyondTheLastNameShowsTheLastPage) {
  term.push_text("zz");
  term.tick();
  ASSERT_FALSE(run_list(1));
  EXPECT_EQ(shown(), std::vector<std::string>({"Z01", "Z02", "Z03", "Z04", "Z05", "Z06", "Z07",
                                               "Z08", "Z09", "Z10", "Z11", "Z12"}));
  EXPECT_EQ(bar(), 12);
}

TEST_F(ListLocator, SameNameInEitherCaseSideBySide) {
  term.push_text("smith");
  term.tick();
  ASSERT_FALSE(run_list(1));
  // Case-insensitive key, the earlier record first.
  ASSERT_GE(shown().size(), 2u);
  EXPECT_EQ(shown()[0], "SMITH");
  EXPECT_EQ(shown()[1], "smith");
  EXPECT_EQ(bar(), 1);
  // The search ignores case, but the locator shows the letters as they were typed.
  EXPECT_EQ(locator(), "smith");
}

TEST_F(ListLocator, LocatorHoldsEighteenCharacters) {
  term.push_text(std::string("Smythe") + std::string(12, ' ') + "XY");  // 18, then two more
  term.tick();
  ASSERT_FALSE(run_list(1));
  EXPECT_EQ(term.last().text(kLocatorRow, kLocatorCol, 18), "Smythe            ");
  EXPECT_EQ(shown().front(), "Smythe");
}

TEST_F(ListBrowse, ChangeRebuildsThePageAtTheChangedRecipient) {
  plant(numbered(30));
  // R25 is row 7 of the last page; rename it to sort near the start.
  keys(cat({{key::kPgDn, key::kPgDn},
            times(6, key::kDown),
            {key::kEnter},
            {'R', '0', '3', 'A', key::kCtrlEnter}}));
  ASSERT_FALSE(run_list(1));
  // R03A sorts between R03 and R04, so the page starts with it and the eleven names R04 to R14
  // fill the other rows.
  std::vector<std::string> want = {"R03A"};
  for (const std::string& n : range(4, 14)) want.push_back(n);
  EXPECT_EQ(shown(), want);
  EXPECT_EQ(bar(), 1);
  std::vector<std::string> names = file_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "R25"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "R03A"), 1);
}

TEST_F(ListBrowse, ChangeNearTheEndShowsTheLastPageWithTheBarOnIt) {
  plant(numbered(30));
  keys({key::kDown, key::kEnter, 'R', '2', '8', 'A', key::kCtrlEnter});
  ASSERT_FALSE(run_list(1));
  EXPECT_EQ(shown().back(), "R30");
  // Only three names, R28A, R29 and R30, are left from the changed one on, too few for a page. The
  // last 12 are shown instead and the bar moves down to R28A, so the test looks up the name under
  // the bar rather than expecting row 1.
  EXPECT_EQ(shown()[bar() - 1], "R28A");
}

TEST_F(ListBrowse, AddFromTheListShowsTheNewRecipient) {
  plant(numbered(30));
  // Ctrl-Enter with only the name stops on the street, which is required.
  keys({key::kIns, 'R', '1', '5', 'A', key::kCtrlEnter, '1', key::kEnter, 'X', key::kEnter, 'I',
        'L', key::kEnter, '6', '0', '6', '0', '1', key::kCtrlEnter});
  ASSERT_FALSE(run_list(1));
  // front() on an empty vector is undefined, so an empty page has to end the test here.
  ASSERT_FALSE(shown().empty());
  EXPECT_EQ(shown().front(), "R15A");
  EXPECT_EQ(bar(), 1);
  EXPECT_EQ(file_names().size(), 31u);
}

// The page is refilled from its first entry and the bar stays on its row,
// or takes the last 12 when too few follow.
TEST_F(ListBrowse, DeleteRefillsThePageAndKeepsTheBarRow) {
  plant(numbered(30));
  std::vector<std::string> middle = range(13, 15);
  for (const std::string& n : range(17, 25)) middle.push_back(n);
  // The cases share one file and their order counts. PgDn and three Downs put the bar on R16, and
  // its removal draws R25 in at the bottom. With R30 gone as well, only eleven names follow from
  // R19, so the page starts at R18.
  const std::vector<PageCase> cases = {
      {"R16 in the middle of a page",
       cat({{key::kPgDn}, times(3, key::kDown), {key::kDel, key::kEnter}}), middle, 4},
      {"R30, the last recipient", {key::kCtrlPgDn, key::kDel, key::kEnter}, range(18, 29), 12},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.what);
    keys(c.keys);
    ASSERT_FALSE(run_list(1));
    EXPECT_EQ(shown(), c.shown);
    EXPECT_EQ(bar(), c.bar);
  }
  EXPECT_EQ(file_names().size(), 28u);
}

TEST_F(ListBrowse, DeletingTheOnlyRecipientThenAbortingTheAddCloses) {
  plant({"Alone"});
  // A value the list does not set by itself, so that finding it again afterwards proves it was
  // restored.
  p.form_action = static_cast<FormAction>(7);
  bool add_form = false;
  // After Del and its confirming Enter the file is empty, and the add form must already be up
  // before the third key, without an Ins.
  term.at_key(2, [&] { add_form = form_shown(); });
  term.push_keys({key::kDel, key::kEnter, key::kCtrlEsc});
  EXPECT_TRUE(run_list(1));
  EXPECT_TRUE(add_form);
  EXPECT_TRUE(file_names().empty());
  EXPECT_EQ(p.form_action, static_cast<FormAction>(7));  // as the list found it
}

TEST_F(ListBrowse, EmptyFileOpensTheAddFormInMaintenanceMode) {
  bool add_form = false;
  term.at_key(0, [&] { add_form = form_shown(); });
  term.push(key::kCtrlEsc);
  EXPECT_TRUE(run_list(1));
  EXPECT_TRUE(add_form);
  EXPECT_EQ(term.beeps(), 0);
}

TEST_F(ListBrowse, EmptyFileInThePrintingModesBeepsAndPrintsNothing) {
  for (int mode : {2, 3}) {
    SCOPED_TRACE(mode);
    int beeps = term.beeps();
    // The script is empty, so a list that waited for a key would return false here.
    EXPECT_TRUE(run_list(mode));  // no key read
    EXPECT_EQ(term.beeps(), beeps + 1);
    EXPECT_TRUE(devices.nothing_opened());
  }
}

TEST_F(ListBrowse, InsAndDelOnlyBeepInThePrintingModes) {
  plant(numbered(3));
  for (int mode : {2, 3}) {
    SCOPED_TRACE(mode);
    int beeps = term.beeps();
    // Ins and Del must beep once each, and Esc must close the list silently, which makes two
    // beeps.
    term.push_keys({key::kIns, key::kDel, key::kEsc});
    EXPECT_TRUE(run_list(mode));
    EXPECT_EQ(term.beeps(), beeps + 2);
    EXPECT_EQ(file_names(), range(1, 3));
    EXPECT_TRUE(devices.nothing_opened());
  }
  // The aliases end with the list: Ins adds again in maintenance.
  bool add_form = false;
  term.at_key(1, [&] { add_form = form_shown(); });
  // The first Ctrl-Esc leaves the form and the second the list.
  term.push_keys({key::kIns, key::kCtrlEsc, key::kCtrlEsc});
  EXPECT_TRUE(run_list(1));
  EXPECT_TRUE(add_form);
}

TEST_F(ListBrowse, EnterPrintsTheHighlightedRecipientAndTheListStaysOpen) {
  plant(numbered(30));
  fed_record(p).clear();
  fed_record(p).set(Fed::F_NAME, "Sender One");
  EXPECT_OK(fed_file(p).add());
  exp_record(p).clear();
  exp_record(p).set(Exp::F_NAME, "Sender One");
  EXPECT_OK(exp_file(p).add());
  for (int mode : {2, 3}) {
    SCOPED_TRACE(mode);
    devices.files.clear();
    // Without this reset the second mode would open at R03, the recipient printed last in the
    // first, and its two Downs would lead to R05.
    p.rec.clear();
    p.rec_file.get(0).ignore();  // no record 0: nothing is current
    p.form_action = static_cast<FormAction>(7);
    // Keys typed while a label prints are dropped: each Enter waits its turn.
    term.push_keys({key::kDown, key::kDown, key::kEnter});
    term.tick();
    term.push(key::kEnter);
    term.tick();
    term.push(key::kEsc);
    EXPECT_TRUE(run_list(mode));
    EXPECT_NE(printed().find("R03"), std::string::npos);
    EXPECT_NE(printed().find("Co R03"), std::string::npos);
    EXPECT_EQ(p.form_action, static_cast<FormAction>(7));

    // The next opening starts at the recipient printed last.
    keys({});
    ASSERT_FALSE(run_list(mode));
    EXPECT_EQ(shown().front(), "R03");
    EXPECT_EQ(bar(), 1);
  }
}

// The list knows no label printer of its own: each printing list calls the
// one it is handed, with the highlighted recipient in REC:RECORD.
std::vector<std::string> g_printer_calls;

TEST_F(ListBrowse, EachPrintingModeCallsThePrinterHandedDown) {
  plant(numbered(5));
  g_printer_calls.clear();
  // The lambda captures nothing and logs to a variable outside the test. Each entry holds the
  // carrier, told apart by the address of its object, then the highlighted name and the form
  // action as it stands during the call.
  printer = [](Program& prog, const Carrier& c) {
    g_printer_calls.push_back((&c == &federal_express() ? "fed " : "exp ") +
                              prog.rec.trimmed(Rec::R_NAME) + " " +
                              std::to_string(static_cast<int>(prog.form_action)));
  };
  for (int mode : {2, 3}) {
    SCOPED_TRACE(mode);
    p.rec.clear();
    p.rec_file.get(0).ignore();  // no record 0: nothing is current
    keys({key::kDown, key::kEnter, key::kEsc});
    EXPECT_TRUE(run_list(mode));
  }
  EXPECT_EQ(g_printer_calls, (std::vector<std::string>{"fed R02 2", "exp R02 2"}));
  EXPECT_TRUE(devices.nothing_opened());
}

TEST_F(ListBrowse, RecordsWithBlankNamesDoNotHangTheList) {
  // A record and connection of its own, so that the blank record is added without touching the
  // program's own buffer.
  Record r(fed_to_file());
  DataFile f(current_data(), fed_to_file(), r);
  EXPECT_OK(f.share());
  f.clear();
  Status f_st = f.add();
  ASSERT_EQ(f_st.number(), 0) << f_st.text();
  term.push_keys({key::kPgDn, key::kDown, key::kEsc});
  EXPECT_TRUE(run_list(1));
}

// Another station removes recipients while the list shows them.
class ListStations : public ListBrowse {
 protected:
  ListStations() { recnos = plant(numbered(30)); }
  // Before the key that follows the first `keys` keys, R<n> goes.
  void remove_before(int keys, int n) {
    // The action runs later, in the middle of run_list, when this call has long returned, so n is
    // captured by value. It works through a separate record and connection, as another station
    // would, and leaves the list's own buffer alone.
    term.at_key(keys, [this, n] {
      Record r(fed_to_file());
      DataFile other(current_data(), fed_to_file(), r);
      EXPECT_OK(other.share());
      // recnos follows the order of planting, so R<n> is at index n - 1.
      EXPECT_OK(other.get(recnos[n - 1]));
      Status other_st = other.remove();
      ASSERT_EQ(other_st.number(), 0) << other_st.text();
    });
  }
  std::vector<int64_t> recnos;
};

TEST_F(ListStations, EnterOnARemovedRecipientRebuildsThePage) {
  remove_before(2, 3);
  // The page in memory cannot know R03B, so seeing it at the top proves that the names were read
  // from the file again, starting where R03 had been.
  term.at_key(2, [] { plant({"R03B"}); });  // the rebuild reads afresh
  keys({key::kDown, key::kDown, key::kEnter});
  ASSERT_FALSE(run_list(1));
  EXPECT_FALSE(form_kept());
  std::vector<std::string> want = {"R03B"};
  for (const std::string& n : range(4, 14)) want.push_back(n);
  EXPECT_EQ(shown(), want);
  EXPECT_EQ(bar(), 1);
}

TEST_F(ListStations, DelOnARemovedRecipientDoesNothing) {
  remove_before(2, 3);
  // The bar is on R03, which is still displayed although its record is gone by the time Del
  // arrives.
  keys({key::kDown, key::kDown, key::kDel});
  ASSERT_FALSE(run_list(1));
  EXPECT_FALSE(form_kept());
  EXPECT_EQ(shown(), range(1, 12));  // the page as it was
  EXPECT_EQ(bar(), 3);
}

TEST_F(ListStations, PgDnFromARemovedLastEntryLosesNoRecipient) {
  remove_before(0, 12);  // R12 ends the first page
  // The next page must follow on from R12's place in name order, although its record is gone.
  // Counting twelve records on from R01 would now take in R13 and start at R14, and R13 would
  // never be shown.
  keys({key::kPgDn});
  ASSERT_FALSE(run_list(1));
  EXPECT_EQ(shown(), range(13, 24));
}

TEST_F(ListStations, PgUpFromARemovedFirstEntryLosesNoRecipient) {
  remove_before(1, 13);  // R13 starts the second page
  // R13 goes while it heads the page, so PgUp has to find the twelve names before a record that no
  // longer exists.
  keys({key::kPgDn, key::kPgUp});
  ASSERT_FALSE(run_list(1));
  EXPECT_EQ(shown(), range(1, 12));
}

}  // namespace
}  // namespace parcelo::testing
