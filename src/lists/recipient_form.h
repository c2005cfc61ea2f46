// The recipient form: adds, changes or deletes one recipient by FORM_ACTION.
#pragma once

namespace parcelo {
struct Program;
void upd_recp(Program& p);  // UPD_RECP
}  // namespace parcelo
