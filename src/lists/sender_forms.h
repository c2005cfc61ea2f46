// The sender information form of a carrier.
#pragma once

namespace parcelo {
struct Carrier;
struct Program;
// UPD_FED_FROM, UPD_EXP_FROM: record 1 of the carrier's sender file.
void upd_sender(Program& p, const Carrier& carrier);
}  // namespace parcelo
