// EDIT_LISTS, PRINT_LABELS, OTHER_MENU and QUIT_PROC: the four pull-downs
// under the menu bar, one table each and one loop for all.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "forms/program.h"
#include "labels/labels.h"
#include "lists/recipient_list.h"
#include "lists/sender_forms.h"
#include "screen/screen.h"
#include "settings/settings.h"
#include "shell/shell.h"

namespace parcelo {
namespace {

struct PullDownDef {
  int row, col, height, width;  // screen cell of the window's row 1, column 1
  std::string_view help;
  std::vector<std::string_view> items;  // padded to width - 2
};

const PullDownDef kPullDownDefs[kPullDowns] = {
    {6,
     3,
     5,
     31,
     "Edit_lis",
     {"Edit Fed Express Sender Info ", "Edit Express Mail Sender Info",
      "Edit Recipients List         "}},
    {6,
     20,
     6,
     37,
     "Print_f",
     {"Print Fed Express Labels from list ", "Print Fed Express Labels one time  ",
      "Print Express Mail labels from list", "Print Express Mail labels one time "}},
    {6, 37, 4, 22, "Other_m", {"Edit Program Options", "Edit Color Scheme   "}},
    {6, 70, 3, 10, "Quit_pro", {"Quit    "}},
};

constexpr uint8_t kBase = 0x1B, kBorder = 0x1F, kItem = 0x1B, kHighlight = 0x31;

// Keystrokes for the bar: reopen the same pull-down, or the one to the left
// or right of it.
const std::string kDown("\x00\x50\x00", 3);
const std::string kLeftDown("\x00\x4B\x00\x00\x50\x00", 6);
const std::string kRightDown("\x00\x4D\x00\x00\x50\x00", 6);

constexpr int kMenuField = 3;
constexpr size_t kValueWidth = 32;

const PullDownDef& def_of(PullDown which) {
  return kPullDownDefs[static_cast<int>(which)];
}

}  // namespace

int pull_down_items(PullDown which) {
  return static_cast<int>(def_of(which).items.size());
}

ScreenDef pull_down_screen(PullDown which, std::string& value) {
  const PullDownDef& d = def_of(which);
  const int w = d.width, h = d.height;
  ScreenDef s;
  s.row = d.row;
  s.col = d.col;
  s.height = h;
  s.width = w;
  s.base_attr = kBase;
  s.help = std::string(d.help);
  // Row 1 lies on the menu box's bottom line: its corners turn into that
  // line, and the blanks between them open the box into the pull-down.
  s.paints.push_back(text(1, 1, kBorder, "\xBB"));
  s.paints.push_back(text(1, w, kBorder, "\xC9"));
  for (int r = 2; r < h; ++r) {
    s.paints.push_back(text(r, 1, kBorder, "\xBA"));
    s.paints.push_back(text(r, w, kBorder, "\xBA"));
  }
  s.paints.push_back(text(h, 1, kBorder, "\xC8" + std::string(w - 2, '\xCD') + "\xBC"));

  s.fields.push_back(placeholder(1, 3));
  s.fields.push_back(placeholder(1, 3));
  MenuField menu;
  menu.wrap = true;
  menu.var = var_of(value);
  for (size_t i = 0; i < d.items.size(); ++i)
    menu.items.push_back(
        MenuItem{std::string(d.items[i]), 2 + static_cast<int>(i), 2, kItem, kHighlight});
  s.fields.push_back(menu_field(1, 3, std::move(menu)));
  return s;
}

Shell::Shell(Program& p) : p_(p), bar_value_(kValueWidth, ' ') {
  // The list prints through these; it sits beside the labels, not above.
  p_.label_printers = {fed_label, exp_label};
  // A value variable narrower than its items could never equal one, and
  // the pull-down would forget its item: it takes the items' width.
  for (int i = 0; i < kPullDowns; ++i) {
    size_t width = kValueWidth;
    for (std::string_view item : kPullDownDefs[i].items) width = std::max(width, item.size());
    values_[i].assign(width, ' ');
  }
  procs_[static_cast<int>(PullDown::kEditLists)] = {upd_fed_from, upd_exp_from, recp_list};
  procs_[static_cast<int>(PullDown::kPrintLabels)] = {fed_list, one_time_f, exp_list, one_time_e};
  procs_[static_cast<int>(PullDown::kOther)] = {edit_ctl, edit_colors};
  procs_[static_cast<int>(PullDown::kQuit)] = {go_dos};
}

void Shell::set_item(PullDown which, int item, Proc proc) {
  auto& procs = procs_[static_cast<int>(which)];
  if (item >= 1 && item <= static_cast<int>(procs.size())) procs[item - 1] = std::move(proc);
}

void Shell::run_pull_down(PullDown which) {
  Screens& scr = p_.scr;
  std::string& value = values_[static_cast<int>(which)];
  const ScreenDef def = pull_down_screen(which, value);
  std::optional<ScreenGuard> screen;
  screen.emplace(scr, def);
  scr.hide_cursor();
  // The help line keeps the bar item that opened this pull-down.
  show_main(p_);
  for (;;) {
    if (p_.palette_changed) {
      // MAIN redraws in the new colours; the stuffed Down reopens us there.
      scr.set_palette(p_.palette);
      screen.reset();
      screen.emplace(scr, def);
      scr.putkbd(kDown);
      return;
    }
    scr.set_idle([this] { show_clock(p_); }, 0);
    scr.clear_alerts();
    scr.alert(key::kCtrlEsc);
    scr.alert(key::kCtrlEnter);
    scr.alert(key::kLeft);
    scr.alert(key::kRight);
    scr.accept();
    const int k = scr.keycode();
    if (k == key::kCtrlEsc) return;
    if (k == key::kLeft || k == key::kRight) {
      // Moving sideways remembers the highlighted item.
      scr.update(scr.field());
      scr.putkbd(k == key::kLeft ? kLeftDown : kRightDown);
      return;
    }
    if (k == key::kCtrlEnter) {
      scr.update_and_select_all();
      continue;
    }
    switch (scr.field()) {
      case 1:
        if (k == key::kEsc) return;
        break;
      case 2:
        scr.select_relative(k == key::kEsc ? -1 : 1);
        break;
      case kMenuField: {
        const auto& procs = procs_[static_cast<int>(which)];
        const int c = scr.choice();
        if (c >= 1 && c <= static_cast<int>(procs.size()) && procs[c - 1]) procs[c - 1](p_);
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace parcelo
