#include "settings/settings.h"

namespace parcelo {
void edit_ctl(Program&) {}
}  // namespace parcelo
