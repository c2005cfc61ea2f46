#include "lists/recipient_list.h"

namespace parcelo {
void look_recp(Program&, std::string_view, std::string_view, std::string_view, uint8_t) {}
void recp_list(Program&) {}
void fed_list(Program&) {}
void exp_list(Program&) {}
}  // namespace parcelo
