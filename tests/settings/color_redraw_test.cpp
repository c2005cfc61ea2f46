// The colour editor reached from the shell: after a save the main screen and
// the "Other" pull-down are drawn again in the new colours.
#include <gtest/gtest.h>

#include "settings_fixture.h"
#include "shell/shell.h"

namespace parcelo::testing {
namespace {

using namespace key;

class ColorRedraw : public SettingsTest {};

TEST_F(ColorRedraw, SwappingBlackAndWhiteRedrawsMainScreenAndReopensOther) {
  Record ctl(fed_ctl_file());
  ctl.clear();
  make_ctl_file(&ctl);
  Shell shell(p);

  keys({kRight, kRight, kEnter});  // bar: "Other"
  keys({kDown, kEnter});           // "Edit Color Scheme"
  keys({kEnter});                  // menu 1: Black
  for (int i = 0; i < 7; ++i) term.push(kRight);
  keys({kEnter, kEnter});  // menu 2: White; save
  // The pull-down is back with "Edit Color Scheme" highlighted.
  keys({kEnter});
  for (int i = 0; i < 7; ++i) term.push(kRight);
  keys({kEnter});          // menu 1: White
  keys({kEnter, kEnter});  // menu 2: Black; save
  const Snapshot screen = screen_while_waiting([&](Program&) { shell.parcel01(); });

  Palette want = identity_palette();
  want[0] = 7;
  want[7] = 0;
  EXPECT_EQ(stored_colors(), want);
  EXPECT_EQ(scr.palette(), want);
  EXPECT_EQ(p.palette_changed, 0) << "MAIN clears the flag once it has redrawn";
  // The hint box, Black on White, now shows White on Black.
  EXPECT_EQ(screen.text(24, 9, 4), "Help");
  EXPECT_EQ(screen.attr(24, 9), 0x07);
  // The "Other" pull-down, open again on its second item.
  EXPECT_EQ(screen.text(8, 38, 17), "Edit Color Scheme");
  EXPECT_EQ(screen.attr(8, 38), translate(want, 0x31));
  EXPECT_EQ(screen.attr(7, 38), translate(want, 0x1B));
}

TEST_F(ColorRedraw, BlueBecomesBrightRedOnTheMainScreen) {
  Record ctl(fed_ctl_file());
  ctl.clear();
  make_ctl_file(&ctl);
  Shell shell(p);
  keys({kRight, kRight, kEnter, kDown, kEnter});
  keys({kRight, kEnter});
  for (int i = 0; i < 12; ++i) term.push(kRight);
  keys({kEnter, kEnter});
  const Snapshot screen = screen_while_waiting([&](Program&) { shell.parcel01(); });
  // Yellow on Blue at the top turns Yellow on Red.
  EXPECT_EQ(screen.attr(2, 2), 0x4E);
  EXPECT_EQ(stored_colors()[1], 12);
}

}  // namespace
}  // namespace parcelo::testing
