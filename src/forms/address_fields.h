// The recipient address part of a form window, shared by the recipient form
// and the one-time label forms: the eight labels, the key hints and the
// entry fields bound to REC:RECORD, all in a 16 x 52 window.
#pragma once

#include <string>
#include <vector>

#include "screen/screen.h"

namespace parcelo {

class Record;

// "NAME   :" ... "ZIP    :" at rows 5-12, column 7, and the key hints of
// row 14, in the box colour and 0x3A.
std::vector<Paint> address_paints();
// Fields 2-9: name, phone, company, department, street, city, state, zip.
std::vector<Field> address_fields(Record& rec);

}  // namespace parcelo
