#include "labels/labels.h"

namespace parcelo {
void one_time_f(Program&) {}
void one_time_e(Program&) {}
}  // namespace parcelo
