// The recipient list: browse, locate, maintain and print from the list.
#pragma once

#include <cstdint>
#include <string_view>

namespace parcelo {
struct Program;
// mode 1 maintains recipients, 2 prints Federal Express labels, 3 Express Mail.
void look_recp(Program& p, std::string_view title, std::string_view hint1, std::string_view hint2,
               uint8_t mode);  // LOOK_RECP
void recp_list(Program& p);    // RECP_LIST
void fed_list(Program& p);     // FED_LIST
void exp_list(Program& p);     // EXP_LIST
}  // namespace parcelo
