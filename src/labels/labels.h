// The label printers and the one-time label forms, one of each for every
// carrier.
#pragma once

namespace parcelo {
struct Carrier;
struct Program;
// FED_LABEL, EXP_LABEL: one label for the recipient in REC:RECORD per sender
// of the carrier's sender file, to the device the options name.
// Each label is logged in LABELS.DAT (`one_time`: typed on the one-time form).
void print_label(Program& p, const Carrier& carrier, bool one_time = false);
// ONE_TIME_F, ONE_TIME_E: a recipient typed in, printed with print_label.
void one_time_label(Program& p, const Carrier& carrier);
}  // namespace parcelo
