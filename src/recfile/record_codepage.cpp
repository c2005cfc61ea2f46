/*
 * Converts text between code page 437 bytes and UTF-8, one character at a time, with one table
 * serving both directions. Going out, a high byte indexes the table directly and the code point is
 * encoded; coming back, a sequence is decoded and looked up by binary search in a sorted copy
 * built from that table. ASCII passes through unchanged both ways.
 */
#include "recfile/record_codepage.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace parcelo::recfile {
namespace {

// The position is the byte minus 128, so the order must stay: byte 130 is entry 2, U+00E9.
constexpr std::array<char16_t, 128> kHigh = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// (code point, byte) sorted by code point, for the way back.
const std::array<std::pair<char16_t, uint8_t>, 128>& reverse_table() {
  // Built and sorted once, on the first call; later calls share it.
  static const auto table = [] {
    std::array<std::pair<char16_t, uint8_t>, 128> t{};
    for (int i = 0; i < 128; ++i) t[i] = {kHigh[i], static_cast<uint8_t>(128 + i)};
    std::sort(t.begin(), t.end());
    return t;
  }();
  return table;
}

// Three bytes are enough because the table's values are 16-bit: U+2500 becomes E2 94 80.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string cp437_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (char ch : bytes) {
    // Plain char may be signed; without the cast a high byte could be negative and index outside
    // the table.
    const auto b = static_cast<uint8_t>(ch);
    append_utf8(out, b < 128 ? char32_t{b} : char32_t{kHigh[b - 128]});
  }
  return out;
}

std::string utf8_to_cp437(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto& rev = reverse_table();
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    int len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    char32_t c = len == 4 ? (b & 0x07) : len == 3 ? (b & 0x0F) : (b & 0x1F);
    // Checked before the loop reads, so a sequence cut off by the end of the text is never read
    // past it.
    bool ok = len != 0 && i + len <= text.size();
    for (int k = 1; ok && k < len; ++k) {
      const auto cb = static_cast<uint8_t>(text[i + k]);
      ok = (cb & 0xC0) == 0x80;
      // C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9, which is byte 130.
      c = (c << 6) | (cb & 0x3F);
    }
    if (!ok) {
      out += '?';
      // Only the lead byte is dropped, so E2 41 gives "?A".
      ++i;
      continue;
    }
    i += len;
    // Byte 0 sorts before any real entry of the same code point, so the search lands on it.
    auto it = std::lower_bound(rev.begin(), rev.end(),
                               std::pair<char16_t, uint8_t>{static_cast<char16_t>(c), 0});
    out += (c <= 0xFFFF && it != rev.end() && it->first == c) ? static_cast<char>(it->second) : '?';
  }
  return out;
}

}  // namespace parcelo::recfile
