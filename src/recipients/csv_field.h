// One CSV field as the tools write it, for every tool that writes CSV.
#pragma once

#include <string>
#include <string_view>

namespace parcelo::recipients {

// Appends `value` as one CSV field, quoted when it holds a comma, a quote,
// a line break or blanks at either end. With `spreadsheet`, a value that
// begins with = + - @ a tab or a carriage return (which a spreadsheet runs
// as a formula), or with the guard "'" itself, gets a leading "'".
void append_csv_field(std::string& out, std::string_view value, bool spreadsheet = false);

// Takes off the "'" that append_csv_field(..., true) put before `value`;
// false (and `value` as it was) when it has none.
bool remove_spreadsheet_guard(std::string& value);

}  // namespace parcelo::recipients
