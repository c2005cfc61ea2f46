// The recipient list: browse, locate, maintain and print from the list.
#pragma once

#include <cstdint>
#include <string_view>

namespace parcelo {
struct Program;

// What the list is opened for.
enum class ListMode : uint8_t {
  kBrowse = 1,    // maintains recipients: Ins adds, Del deletes, Enter changes
  kFedPrint = 2,  // Enter prints a Federal Express label
  kExpPrint = 3,  // Enter prints an Express Mail label
};

void look_recp(Program& p, std::string_view title, std::string_view hint1, std::string_view hint2,
               ListMode mode);  // LOOK_RECP
void recp_list(Program& p);     // RECP_LIST
void fed_list(Program& p);      // FED_LIST
void exp_list(Program& p);      // EXP_LIST
}  // namespace parcelo
