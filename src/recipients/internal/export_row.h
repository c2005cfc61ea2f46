// One recipient as the export writes it, from the values its record file
// stores: a CSV line or a vCard.
#pragma once

#include <array>
#include <string>

namespace parcelo::recipients {

// The eight stored values in record field order (name, phone, company,
// department, street, city, state, ZIP), code page 437 bytes with trailing
// blanks dropped; the phone empty when it was never entered.
using StoredRecipient = std::array<std::string, 8>;

// Appends the recipient as one CRLF-ended CSV line (with the spreadsheet
// guard when `spreadsheet`) or, unless `csv`, as a vCard 4.0, in UTF-8.
// Every control character of a value is written as a blank, as the labels
// print it, so that nothing in the output can drive a terminal or the
// program reading it. Returns how many values had one.
int append_export_row(std::string& out, const StoredRecipient& stored, bool csv, bool spreadsheet);

}  // namespace parcelo::recipients
