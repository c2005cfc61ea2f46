// The label printers and the one-time label forms.
#pragma once

namespace parcelo {
struct Program;
void fed_label(Program& p);   // FED_LABEL
void exp_label(Program& p);   // EXP_LABEL
void one_time_f(Program& p);  // ONE_TIME_F
void one_time_e(Program& p);  // ONE_TIME_E
}  // namespace parcelo
