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
#include "records/carrier.h"
#include "screen/screen.h"
#include "settings/settings.h"
#include "shell/internal/menu_loop.h"
#include "shell/shell.h"

namespace parcelo {
namespace {

constexpr int kPullDownRow = 6;
constexpr uint8_t kBase = 0x1B, kBorder = 0x1F, kItem = 0x1B, kHighlight = 0x31;

// Keystrokes for the bar: reopen the same pull-down, or the one to the left
// or right of it.
const std::string kDown("\x00\x50\x00", 3);
const std::string kLeftDown("\x00\x4B\x00\x00\x50\x00", 6);
const std::string kRightDown("\x00\x4D\x00\x00\x50\x00", 6);

constexpr size_t kValueWidth = 32;

size_t item_width(const PullDownMenu& menu) {
  size_t width = 0;
  for (const PullDownItem& item : menu.items) width = std::max(width, item.text.size());
  return width;
}

// The four pull-downs in bar order; the carriers' items come from their
// descriptions, in the order of carriers().
std::array<PullDownMenu, kPullDowns> pull_down_menus() {
  std::array<PullDownMenu, kPullDowns> menus{{
      {3, "Edit_lis", {}},
      {20, "Print_f", {}},
      {37, "Other_m", {{"Edit Program Options", edit_ctl}, {"Edit Color Scheme", edit_colors}}},
      // The blanks give the window its width under the bar item.
      {70, "Quit_pro", {{"Quit    ", go_dos}}},
  }};
  std::vector<PullDownItem>& edit = menus[static_cast<int>(PullDown::kEditLists)].items;
  std::vector<PullDownItem>& print = menus[static_cast<int>(PullDown::kPrintLabels)].items;
  for (const Carrier* c : carriers()) {
    const Carrier& carrier = *c;
    edit.push_back({std::string(carrier.menu.edit_sender),
                    [&carrier](Program& p) { upd_sender(p, carrier); }});
    print.push_back({std::string(carrier.menu.print_from_list), [&carrier](Program& p) {
                       // The list prints through the label printer it is handed.
                       carrier_list(p, carrier,
                                    [&carrier](Program& q) { print_label(q, carrier); });
                     }});
    print.push_back({std::string(carrier.menu.print_one_time),
                     [&carrier](Program& p) { one_time_label(p, carrier); }});
  }
  edit.push_back({"Edit Recipients List", recp_list});
  return menus;
}

}  // namespace

ScreenDef pull_down_screen(const PullDownMenu& menu, std::string& value) {
  const size_t items = menu.items.size();
  const int w = static_cast<int>(item_width(menu)) + 2, h = static_cast<int>(items) + 2;
  ScreenDef s;
  s.row = kPullDownRow;
  s.col = menu.col;
  s.height = h;
  s.width = w;
  s.base_attr = kBase;
  s.help = menu.help;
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
  MenuField field;
  field.wrap = true;
  field.var = var_of(value);
  for (size_t i = 0; i < items; ++i) {
    std::string item = menu.items[i].text;
    item.resize(w - 2, ' ');
    field.items.push_back(MenuItem{std::move(item), 2 + static_cast<int>(i), 2, kItem, kHighlight});
  }
  s.fields.push_back(menu_field(1, 3, std::move(field)));
  return s;
}

Shell::Shell(Program& p) : p_(p), bar_value_(kValueWidth, ' '), menus_(pull_down_menus()) {
  // A value variable narrower than its items could never equal one, and
  // the pull-down would forget its item: it takes the items' width.
  for (int i = 0; i < kPullDowns; ++i)
    values_[i].assign(std::max(kValueWidth, item_width(menus_[i])), ' ');
}

void Shell::set_item(PullDown which, int item, Proc proc) {
  auto& items = menus_[static_cast<int>(which)].items;
  if (item >= 1 && item <= static_cast<int>(items.size())) items[item - 1].proc = std::move(proc);
}

void Shell::run_pull_down(PullDown which) {
  Screens& scr = p_.scr;
  const PullDownMenu& menu = menus_[static_cast<int>(which)];
  const ScreenDef def = pull_down_screen(menu, values_[static_cast<int>(which)]);
  std::optional<ScreenGuard> screen;
  screen.emplace(scr, def);
  scr.hide_cursor();
  // The help line keeps the bar item that opened this pull-down.
  show_main(p_);
  run_menu_loop(scr, {
                         .before =
                             [&] {
                               if (!p_.palette_changed) return true;
                               // MAIN redraws in the new colours; the stuffed
                               // Down reopens us there.
                               scr.set_palette(p_.palette);
                               screen.reset();
                               screen.emplace(scr, def);
                               scr.putkbd(kDown);
                               return false;
                             },
                         .idle = [this] { show_clock(p_); },
                         .sideways =
                             [&](int k) {
                               // Moving sideways remembers the highlighted item.
                               scr.update(scr.field());
                               scr.putkbd(k == key::kLeft ? kLeftDown : kRightDown);
                             },
                         .escape = [] { return true; },
                         .choose =
                             [&](int item) {
                               if (item < 1 || item > static_cast<int>(menu.items.size())) return;
                               if (const Proc& proc = menu.items[item - 1].proc) proc(p_);
                             },
                     });
}

}  // namespace parcelo
