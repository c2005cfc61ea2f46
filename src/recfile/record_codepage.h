// Code page 437 <-> UTF-8 for the text columns of the data files.
#pragma once

#include <string>
#include <string_view>

namespace parcelo::recfile {

// Bytes 0-127 stay as they are (control characters included, so that an
// escape in a printer code is one escape in the file); 128-255 become their
// code page 437 characters.
std::string cp437_to_utf8(std::string_view bytes);
// The reverse; a character with no code page 437 form, or a broken UTF-8
// sequence, becomes '?'.
std::string utf8_to_cp437(std::string_view text);

}  // namespace parcelo::recfile
