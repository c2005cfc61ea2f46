// EDIT_COLORS: the colour scheme editor. Two menus of coloured squares pick
// a colour and the colour to show in its place; the scheme is saved to
// COLOR.DAT and the translation applies to everything drawn afterwards.
#include "settings/internal/edit_colors.h"

#include <string>
#include <string_view>

#include "forms/program.h"
#include "settings/color_scheme.h"
#include "settings/settings.h"

namespace parcelo {

namespace {

constexpr uint8_t kSquare = 0xFE;

// Names as the menus' name displays show them (padded to 14 there).
constexpr std::string_view kColorNames[16] = {
    "    Black     ", "     Blue     ", "    Green     ", "     Cyan    ",
    "     Red      ", "   Magenta    ", "    Brown     ", "    White     ",
    "     Gray    ",  " Bright Blue  ", " Bright Green ", " Bright Cyan  ",
    "  Bright Red  ", "Bright Magenta", "    Yellow    ", " Bright White ",
};
constexpr std::string_view kDefaultName = "   Default    ";

constexpr int kChangeMenu = 1;  // "Default Colors": the colour to change
constexpr int kChoiceMenu = 2;  // "Color Choices": the colour shown instead
constexpr int kPrompt = 3;
constexpr int kDefaultItem = 17;

constexpr int kCurrentRow = 5;  // "Current Selection:" squares, window row

int square_col(int color) {
  return 4 + 2 * color;
}

Field color_menu(int row, bool with_default) {
  MenuField f;
  for (int n = 0; n < 16; ++n) {
    MenuItem item;
    item.text = std::string(1, static_cast<char>(kSquare));
    item.row = row;
    item.col = square_col(n);
    item.attr = static_cast<uint8_t>(n);
    item.highlight_attr = static_cast<uint8_t>(0x70 | n);
    f.items.push_back(item);
    f.item_names.emplace_back(kColorNames[n]);
  }
  if (with_default) {
    f.items.push_back(MenuItem{"Default", row, 36, 0x07, 0x70});
    f.item_names.emplace_back(kDefaultName);
  }
  f.wrap = false;
  f.name_row = row;
  f.name_col = 52;
  f.name_width = 14;
  f.name_active_attr = 0x70;
  f.name_attr = 0x07;
  return menu_field(row, square_col(0), std::move(f));
}

ScreenDef editor_screen() {
  ScreenDef s;
  s.row = 5;
  s.col = 8;
  s.height = 16;
  s.width = 67;
  s.base_attr = 0x07;
  s.help = "Colorhlp";
  s.paints = {
      double_box(1, 1, 16, 67, 0x0F),
      text(2, 25, 0x0B, "Change Color Scheme"),
      text(4, 12, 0x0D, "Current Selection:"),
      text(6, 54, 0x0E, "Change this"),
      text(7, 56, 0x0E, "color:"),
      text(7, 14, 0x0D, "Default Colors:"),
      text(10, 54, 0x0E, "Choose new"),
      text(11, 56, 0x0E, "color:"),
      text(11, 14, 0x0D, "Color Choices:"),
  };
  s.fields = {
      color_menu(8, true), color_menu(12, false),
      key_wait(15, 4, "Hit Enter to continue, Esc to redo, Ctrl-Esc to Abort changes", 0x0A)};
  return s;
}

const ScreenDef& editor() {
  static const ScreenDef def = editor_screen();
  return def;
}

// Each square shows what its colour looks like under the scheme in force.
void paint_current_scheme(Program& p) {
  Screens& s = p.scr;
  int row = s.window_row() + kCurrentRow - 1;
  for (int n = 0; n < 16; ++n) {
    s.set_palette(p.palette);
    s.set_hue(n, 0);
    s.show(row, s.window_col() + square_col(n) - 1, std::string(1, static_cast<char>(kSquare)), 1);
    s.clear_hue();
  }
}

}  // namespace

ColorEditorState& color_editor_state() {
  static ColorEditorState state;
  return state;
}

void edit_colors(Program& p) {
  Screens& s = p.scr;
  ColorEditorState& st = color_editor_state();
  // What is in force now stands in for the stored scheme if the file cannot
  // be read back on abort.
  const Palette on_entry = p.palette;

  s.set_palette(p.default_palette);
  ScreenGuard guard(s, editor());
  paint_current_scheme(p);
  s.set_palette(p.default_palette);
  s.hide_cursor();

  for (;;) {
    s.clear_alerts();
    s.alert(key::kCtrlEsc);
    s.accept();
    int key = s.keycode();
    if (key == key::kCtrlEsc) {
      Palette stored = on_entry;
      // A scheme that cannot be read back leaves what was in force.
      load_color_scheme(p.data, stored, on_entry).ignore();
      p.palette = stored;
      s.set_palette(p.palette);
      return;
    }
    int c = s.choice();  // 0 when a menu was left without a choice (Down)
    switch (s.field()) {
      case kChangeMenu:
        if (c >= 1 && c <= 16) {
          st.color_to_change = static_cast<uint8_t>(c - 1);
        } else if (c == kDefaultItem) {
          p.palette = p.default_palette;
          s.select(kPrompt);
        }
        break;
      case kChoiceMenu:
        if (c >= 1 && c <= 16) {
          st.new_color = static_cast<uint8_t>(c - 1);
          p.palette[st.color_to_change] = st.new_color;
        }
        break;
      case kPrompt:
        if (key == key::kEnter) {
          // A scheme that cannot be stored (another station has the file)
          // is not taken: the reason shows, and the editor stays.
          if (const Status stored = store_color_scheme(p.data, p.palette); !stored.ok()) {
            s.stop(stored.text());
            break;
          }
          s.set_palette(p.palette);
          p.palette_changed = 1;
          return;
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace parcelo
