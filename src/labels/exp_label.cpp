#include "labels/labels.h"

namespace parcelo {
void exp_label(Program&) {}
}  // namespace parcelo
