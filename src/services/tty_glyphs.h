// Code page 437 as Unicode code points, both ways, for drawing cells on a
// UTF-8 terminal and for taking typed characters back.
#pragma once

#include <cstdint>

namespace parcelo::tty {

// The glyph of a code page 437 byte (0x00 is shown as a blank).
char32_t cp437_glyph(uint8_t ch);
// The code page 437 byte showing `cp`; -1 when it has none. Never 0.
int cp437_from_unicode(char32_t cp);

}  // namespace parcelo::tty
