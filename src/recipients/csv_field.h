// One CSV field as the tools write it, for every tool that writes CSV.
#pragma once

#include <string>
#include <string_view>

namespace parcelo::recipients {

// Appends `value` as one CSV field, quoted when it holds a comma, a quote,
// a line break or blanks at either end.
void append_csv_field(std::string& out, std::string_view value);

}  // namespace parcelo::recipients
