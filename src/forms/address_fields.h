// The recipient address part of a form window, shared by the recipient form
// and the one-time label forms: the eight labels, the key hints and the
// entry fields bound to REC:RECORD, all in a 16 x 52 window.
#pragma once

#include <string>
#include <vector>

#include "forms/record_form.h"
#include "screen/screen.h"

namespace parcelo {

class Record;

// "NAME   :" ... "ZIP    :" at rows 5-12, column 7, and the key hints of
// row 14, in the box colour and 0x3A.
std::vector<Paint> address_paints();
// Name, phone, company, department, street, city, state, zip.
std::vector<Field> address_fields(Record& rec);

// The address window at screen row 5, column 15 with help window `help`:
// `heading` painted first, then the address paints; the first placeholder at
// row 3, column `first_col`, the address fields, and the last placeholder
// and the delete field at row 12, column 20. Sets `record` and the field
// numbers first, name, last and delete_field from where the fields went;
// the caller sets the rest.
FormDef address_form(Record& rec, const std::string& help, std::vector<Paint> heading,
                     int first_col);

}  // namespace parcelo
