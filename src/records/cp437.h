// Code page 437 and Unicode, from one table: the glyph of every byte as the
// screen shows it, and the text of the data files. Below the screen
// services, the real terminal and the record file services alike.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace parcelo {

// Code page 437 byte to its Unicode glyph as UTF-8 (0x00 shown as a blank).
std::string cp437_to_utf8(uint8_t ch);
std::string cp437_to_utf8(std::string_view s);
// UTF-8 text to code page 437; characters it lacks become '?'.
std::string utf8_to_cp437(std::string_view s);
// A single code point to its code page 437 byte; -1 when it has none.
int unicode_to_cp437(char32_t cp);

// Code page 437 text as the data files store it. Bytes 0-127 stay as they
// are (control characters included, so that an escape in a printer code is
// one escape in the file); 128-255 become their characters.
std::string cp437_text_to_utf8(std::string_view bytes);
// The reverse; a character with no code page 437 form, or a broken UTF-8
// sequence, becomes '?'.
std::string utf8_to_cp437_text(std::string_view text);

}  // namespace parcelo
