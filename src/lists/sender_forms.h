// The sender information forms for Federal Express and Express Mail.
#pragma once

namespace parcelo {
struct Program;
void upd_fed_from(Program& p);  // UPD_FED_FROM
void upd_exp_from(Program& p);  // UPD_EXP_FROM
}  // namespace parcelo
