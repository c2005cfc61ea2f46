#include "settings/settings.h"

namespace parcelo {
void edit_colors(Program&) {}
}  // namespace parcelo
