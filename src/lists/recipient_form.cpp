#include "lists/recipient_form.h"

namespace parcelo {
void upd_recp(Program&) {}
}  // namespace parcelo
