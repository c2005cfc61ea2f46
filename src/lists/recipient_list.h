// The recipient list: browse, locate, maintain and print from the list.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace parcelo {
struct Carrier;
struct Program;

// What the list is opened for.
enum class ListMode : uint8_t {
  kBrowse = 1,  // maintains recipients: Ins adds, Del deletes, Enter changes
  kPrint = 2,   // Enter prints a label for the highlighted recipient
};

// The label printer a printing list calls, with the highlighted recipient
// in REC:RECORD. The printers sit beside the list, not beneath it, so the
// shell hands one down.
using LabelPrinter = std::function<void(Program&)>;

// LOOK_RECP: the list with its title and key hints, help window `help`.
// kPrint calls `printer` (an empty one only beeps); kBrowse ignores it. Any
// other mode does nothing.
void look_recp(Program& p, std::string_view title, std::string_view hint1, std::string_view hint2,
               ListMode mode, std::string_view help, const LabelPrinter& printer);
// RECP_LIST: the list for maintaining recipients.
void recp_list(Program& p);
// FED_LIST, EXP_LIST: the list printing the carrier's labels through
// `printer`.
void carrier_list(Program& p, const Carrier& carrier, const LabelPrinter& printer);
}  // namespace parcelo
