#include "labels/labels.h"

namespace parcelo {
void fed_label(Program&) {}
}  // namespace parcelo
