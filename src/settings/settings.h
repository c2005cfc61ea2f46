// The program options form and the colour scheme editor.
#pragma once

namespace parcelo {
struct Program;
void edit_ctl(Program& p);     // EDIT_CTL
void edit_colors(Program& p);  // EDIT_COLORS
}  // namespace parcelo
