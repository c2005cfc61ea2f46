// The application shell: program start and file opening, the main screen
// with its date, clock and menu bar, the four pull-down menus and leaving
// the program.
//
// The main screen and the pull-downs are tables (ScreenDef); one loop runs
// the bar and one loop runs every pull-down. The menus' value variables
// (the item last chosen, or last highlighted when the user moved sideways)
// live in a Shell object for the whole run.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "screen/screen.h"

namespace parcelo {

struct Program;

// --- Formats of the main screen ---

// The date field: "DEC 20,2026", the day blank padded ("DEC  5,1991");
// 11 characters. Eleven blanks for a day number that is not a date.
std::string date_display(int32_t day_number);
// The clock: 12-hour time with seconds and AM/PM, hours blank padded and 0
// shown as 12 (" 9:05:07AM", "12:15:30AM", "12:00:00PM"); 10 characters.
std::string clock_display(int32_t seconds_of_day);

// --- Procedures without state of their own ---

// G_OPENFILES: shares the data files in order (each carrier's sender file,
// the recipients, the options), rebuilding keys (46) and creating the
// creatable ones (2) where needed, with the
// "SHARING FILE: " line and the rebuild notice on row 25. A file that still
// cannot be opened shows the stop prompt with its label and error text
// until the user quits; it never returns then. Ends with a blank screen.
void g_openfiles(Program& p);
// SHOW_MAIN: the idle procedure of the main screen: the clock, then the help
// line of the highlighted bar item at row 4, column 4, padded to 65.
void show_main(Program& p);
// SHOW_CLOCK: the time of day at screen row 1, column 69 (characters only,
// the colours beneath kept).
void show_clock(Program& p);
// GO_DOS: drops every screen and procedure in progress and runs LATER_DAZE
// as the top procedure, so the program ends normally (throws Restart).
void go_dos(Program& p);
// LATER_DAZE: does nothing.
void later_daze(Program& p);

// The four pull-downs, in bar order.
enum class PullDown { kEditLists, kPrintLabels, kOther, kQuit };
constexpr int kPullDowns = 4;

// A pull-down item: its text and the procedure it runs.
struct PullDownItem {
  std::string text;
  std::function<void(Program&)> proc;
};

// A pull-down under the bar: the window hangs from screen row 6 at `col`,
// as high as its items plus the frame and as wide as its longest item plus
// the frame; shorter items are padded to the longest.
struct PullDownMenu {
  int col = 0;
  std::string help;  // the window's help
  std::vector<PullDownItem> items;
};

// The main screen and a pull-down window as tables; the menu fields are
// bound to `value`, which must outlive the screen. Exposed for tests.
ScreenDef main_screen(std::string& bar_value);
ScreenDef pull_down_screen(const PullDownMenu& menu, std::string& value);

// The shell with its run-wide state. Holds a reference to the Program.
class Shell {
 public:
  using Proc = std::function<void(Program&)>;

  explicit Shell(Program& p);
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // PARCEL01: blank white-on-black screen, help file "Parcel01.hlp", lock
  // timeout 60 seconds, G_OPENFILES, then MAIN. Run it under Screens::run.
  void parcel01();
  // MAIN: loads or creates COLOR.DAT, stamps today's date into the options
  // record, shows the main screen and runs the bar until Ctrl-Esc on it.
  void main();
  // EDIT_LISTS, PRINT_LABELS, OTHER_MENU, QUIT_PROC.
  void edit_lists() { run_pull_down(PullDown::kEditLists); }
  void print_labels() { run_pull_down(PullDown::kPrintLabels); }
  void other_menu() { run_pull_down(PullDown::kOther); }
  void quit_proc() { run_pull_down(PullDown::kQuit); }

  // The value variables: 32 characters, or the width of the pull-down's
  // items when they are wider.
  const std::string& bar_value() const { return bar_value_; }
  const std::string& pull_down_value(PullDown which) const {
    return values_[static_cast<int>(which)];
  }

  // Replaces the procedure behind item `item` (1-based) of a pull-down;
  // tests record calls this way.
  void set_item(PullDown which, int item, Proc proc);

 private:
  void run_pull_down(PullDown which);

  Program& p_;
  std::string bar_value_;
  std::array<PullDownMenu, kPullDowns> menus_;
  std::array<std::string, kPullDowns> values_;
};

}  // namespace parcelo
