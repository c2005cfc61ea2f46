// The label layouts: each carrier's LabelLayout (records/carrier.h) holds
// its label body as tables; label_body() fills it from the record buffers.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "records/carrier.h"
#include "records/layout.h"

namespace parcelo {

// Bytes and line feeds of one body of `layout`.
int body_size(const LabelLayout& layout);
int body_line_feeds(const LabelLayout& layout);

// Whether a CTL yes/no option reads "Yes" (blank padded to the field width).
bool option_is_yes(const Record& ctl, int field);

// The filled body: every value at exactly its width (cut where its line
// ends), blanks elsewhere; every line at its length.
// Control characters (0-31, 127) of sender and recipient values are
// printed as blanks; the printer codes of the options go out as stored.
std::string label_body(const LabelLayout& layout, const Record& ctl, const Record& sender,
                       const Record& recipient, int32_t print_date);

}  // namespace parcelo
