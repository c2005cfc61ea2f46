// The one key loop of the main bar and the pull-downs. Both windows have two
// placeholders (fields 1 and 2) that move the cursor on, and their menu as
// field 3; they differ only in what happens around the loop.
#pragma once

#include <functional>

#include "screen/screen.h"

namespace parcelo {

struct MenuLoop {
  // Each pass, before the key wait; false leaves the loop.
  std::function<bool()> before;
  // The idle procedure while waiting for a key.
  std::function<void()> idle;
  // When set, Left and Right leave the loop after this has run with the key.
  std::function<void(int key)> sideways;
  // Esc on the first placeholder; true leaves the loop.
  std::function<bool()> escape;
  // An item of the menu was chosen (its 1-based number).
  std::function<void(int item)> choose;
};

// Runs passes until Ctrl-Esc or until a hook leaves. Ctrl-Enter updates
// every field and chooses the highlighted item.
void run_menu_loop(Screens& scr, const MenuLoop& loop);

}  // namespace parcelo
