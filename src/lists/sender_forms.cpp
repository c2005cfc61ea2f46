#include "lists/sender_forms.h"

namespace parcelo {
void upd_fed_from(Program&) {}
void upd_exp_from(Program&) {}
}  // namespace parcelo
