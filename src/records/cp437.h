// Code page 437 on the screen: the glyph of every byte as Unicode, and
// back. Below both the screen services and the real terminal, which draws
// the glyphs and takes typed characters as their bytes.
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

}  // namespace parcelo
