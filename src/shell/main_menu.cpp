// MAIN, the main screen with its menu bar, and the small procedures of the
// main screen: SHOW_MAIN, SHOW_CLOCK, GO_DOS and LATER_DAZE.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "forms/program.h"
#include "screen/screen.h"
#include "settings/color_scheme.h"
#include "shell/internal/menu_loop.h"
#include "shell/shell.h"

namespace parcelo {
namespace {

constexpr std::string_view kTitle = "Parcelo V1.01a";

struct BarItem {
  std::string_view text;
  int col;
  std::string_view help;  // the help line while the item is highlighted
};
constexpr BarItem kBar[] = {
    {"Edit Lists", 4, "Edit Sender and Recipient information"},
    {"Print Labels", 21, "Print one time labels or print from list"},
    {"Other", 38, "Edit program options and settings"},
    {"Quit", 71, "Exit this program"},
};
constexpr int kBarItems = 4;
constexpr int kBarRow = 5;
constexpr uint8_t kBarAttr = 0x1A, kBarHighlight = 0x21;

constexpr int kDateRow = 1, kDateCol = 3, kDateWidth = 11;
constexpr int kClockRow = 1, kClockCol = 69, kClockWidth = 10;
constexpr int kHelpRow = 4, kHelpCol = 4, kHelpWidth = 65;
constexpr int kMenuField = 3;

// The hint box: key names in magenta, the words between them in black.
struct Hint {
  int row, col;
  bool key;
  std::string_view text;
};
constexpr Hint kHints[] = {
    {23, 8, true, "F1"},
    {23, 11, false, "for"},
    {23, 18, true, "\x19"},
    {23, 20, false, "or"},
    {23, 23, true, "Enter"},
    {23, 35, true, "Esc"},
    {23, 39, false, "to back up"},
    {23, 55, true, "\x1A"},
    {23, 57, false, "and"},
    {23, 61, true, "\x1B"},
    {23, 63, false, "move between"},
    {24, 9, false, "Help"},
    {24, 16, false, "Selects a menu"},
    {24, 33, false, "from pull down menu"},
    {24, 58, false, "pull down menus"},
};

constexpr std::string_view kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                        "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// Reads COLOR.DAT into PALETTE, creating it with the identity scheme when it
// is missing. Any other failure to open it ends in the stop prompt.
void load_colors(Program& p) {
  const Status opened = load_color_scheme(p.data, p.palette, p.default_palette);
  if (opened.ok()) return;
  if (opened.code() == Code::kFileNotFound) {
    // A file that cannot be made leaves the identity scheme in force for
    // this run.
    store_color_scheme(p.data, p.default_palette).ignore();
    p.palette = p.default_palette;
    return;
  }
  const std::string message = "Error opening color file: " + opened.text();
  for (;;) p.scr.stop(message);
}

// Stamps today's date into the options record. A new record is added only
// when record 1 does not exist; any other read error is shown, and Enter
// reads again, so that a passing failure never adds a second record. A
// record that holds today's date already is not written at all. A write
// that fails (a full disk, a read-only file) is not shown: labels need no
// writes, and the run goes on with today's date. The update's read and
// write are one transaction, so that options another station saves
// meanwhile are stamped too rather than written over.
void stamp_options(Program& p) {
  const std::string today = date_text(p.scr.today());
  for (;;) {
    const Status st = p.ctl_file.get(1);
    if (st.ok()) break;
    if (st.code() == Code::kRecordNotFound) {
      p.ctl.set(Ctl::LABEL_DATE, today);
      p.ctl_file.add().ignore();  // not shown, as a failed stamp below
      return;
    }
    p.scr.stop(st.text());
  }
  if (p.ctl.get(Ctl::LABEL_DATE) == today) return;
  p.ctl_file.update(1, [&](Record& ctl) { ctl.set(Ctl::LABEL_DATE, today); })
      .ignore();  // not shown: see above
  // Whatever a failed update left in the buffer, the date in use is today's.
  p.ctl.set(Ctl::LABEL_DATE, today);
}

}  // namespace

std::string date_display(int32_t day_number) {
  const auto d = civil_date(day_number);
  if (!d) return std::string(kDateWidth, ' ');
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s %2d,%04d", kMonths[d->month - 1].data(), d->day, d->year);
  return buf;
}

std::string clock_display(int32_t seconds_of_day) {
  const int s = ((seconds_of_day % 86400) + 86400) % 86400;
  const int h24 = s / 3600, m = s / 60 % 60, sec = s % 60;
  const int h12 = h24 % 12 == 0 ? 12 : h24 % 12;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%2d:%02d:%02d%s", h12, m, sec, h24 < 12 ? "AM" : "PM");
  return buf;
}

ScreenDef main_screen(std::string& bar_value) {
  ScreenDef s;
  s.base_attr = 0x70;
  s.help = "Main2";
  s.paints.push_back(area(1, 1, 6, kCols, 0x1E));
  s.paints.push_back(text(1, (kCols - static_cast<int>(kTitle.size()) + 1) / 2 + 1, 0x1B, kTitle));
  s.paints.push_back(double_box(3, 1, 4, kCols, 0x1F));
  s.paints.push_back(area(7, 1, 15, kCols, 0x38, 0xB2));
  s.paints.push_back(single_box(22, 1, 4, kCols, 0x70));
  // The bottom line of the hint box is open in the middle.
  s.paints.push_back(text(25, 20, 0x70, std::string(43, ' ')));
  for (const Hint& h : kHints) s.paints.push_back(text(h.row, h.col, h.key ? 0x75 : 0x70, h.text));

  s.fields.push_back(placeholder(kHelpRow, kHelpCol));
  s.fields.push_back(placeholder(kHelpRow, kHelpCol));
  MenuField bar;
  bar.wrap = true;  // Down, with nothing below, chooses
  bar.var = var_of(bar_value);
  for (const BarItem& item : kBar)
    bar.items.push_back(
        MenuItem{std::string(item.text), kBarRow, item.col, kBarAttr, kBarHighlight});
  s.fields.push_back(menu_field(kHelpRow, kHelpCol, std::move(bar)));
  return s;
}

void show_clock(Program& p) {
  p.scr.show(kClockRow, kClockCol, clock_display(p.scr.seconds_of_day()), kClockWidth);
}

void show_main(Program& p) {
  show_clock(p);
  const int c = p.scr.choice();
  if (c >= 1 && c <= kBarItems) p.scr.show(kHelpRow, kHelpCol, kBar[c - 1].help, kHelpWidth);
}

void go_dos(Program& p) {
  p.scr.restart([&p] { later_daze(p); });
}

void later_daze(Program&) {}

void Shell::main() {
  Screens& scr = p_.scr;
  load_colors(p_);
  scr.set_palette(p_.palette);
  p_.palette_changed = 0;

  const ScreenDef def = main_screen(bar_value_);
  std::optional<ScreenGuard> screen;
  screen.emplace(scr, def);
  scr.hide_cursor();
  bar_value_.assign(32, ' ');

  p_.print_date = scr.today();
  stamp_options(p_);

  run_menu_loop(scr, {
                         .before =
                             [&] {
                               if (p_.palette_changed) {
                                 scr.set_palette(p_.palette);
                                 screen.reset();
                                 screen.emplace(scr, def);
                                 scr.hide_cursor();
                                 p_.palette_changed = 0;
                               }
                               scr.show(kDateRow, kDateCol, date_display(scr.today()), kDateWidth);
                               return true;
                             },
                         .idle = [this] { show_main(p_); },
                         .sideways = {},
                         .escape =
                             [&] {
                               scr.select(kMenuField);
                               return false;
                             },
                         .choose =
                             [this](int item) {
                               if (item >= 1 && item <= kPullDowns)
                                 run_pull_down(static_cast<PullDown>(item - 1));
                             },
                     });
}

}  // namespace parcelo
