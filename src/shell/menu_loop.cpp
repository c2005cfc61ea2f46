/*
 * Runs a menu screen turn by turn: before() may end it, idle and alert keys are set again, then
 * the key is tested before the field.
 */
#include "shell/internal/menu_loop.h"

namespace parcelo {

namespace {
constexpr int kMenuField = 3;
}  // namespace

void run_menu_loop(Screens& scr, const MenuLoop& loop) {
  for (;;) {
    if (!loop.before()) return;
    scr.set_idle(loop.idle, 0);
    scr.clear_alerts();
    scr.alert(key::kCtrlEsc);
    scr.alert(key::kCtrlEnter);
    if (loop.sideways) {
      scr.alert(key::kLeft);
      scr.alert(key::kRight);
    }
    scr.accept();
    const int k = scr.keycode();
    if (k == key::kCtrlEsc) return;
    if (loop.sideways && (k == key::kLeft || k == key::kRight)) {
      loop.sideways(k);
      return;
    }
    if (k == key::kCtrlEnter) {
      scr.update_and_select_all();
      continue;
    }
    switch (scr.field()) {
      case 1:
        if (k == key::kEsc && loop.escape()) return;
        break;
      case 2:
        // Esc steps back to field 1, where escape() decides on leaving; other keys step on to
        // field 3.
        scr.select_relative(k == key::kEsc ? -1 : 1);
        break;
      case kMenuField:
        loop.choose(scr.choice());
        // A choice never ends the loop itself; the next before() can.
        break;
      default:
        break;
    }
  }
}

}  // namespace parcelo
