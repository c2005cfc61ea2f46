#include "recipients/internal/shown_text.h"

#include <cstdio>

#include "recipients/internal/label_text.h"

namespace parcelo::recipients {
namespace {

// The code point of the UTF-8 sequence at `s[i]` and its length; -1 for a
// byte that starts no valid sequence (overlong, surrogate, cut short).
char32_t decode(std::string_view s, size_t i, size_t& len) {
  const auto b = static_cast<unsigned char>(s[i]);
  len = 1;
  if (b < 0x80) return b;
  int more;
  char32_t c, min;
  if (b >= 0xC2 && b <= 0xDF) {
    more = 1, c = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    more = 2, c = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    more = 3, c = b & 0x07, min = 0x10000;
  } else {
    return static_cast<char32_t>(-1);
  }
  if (i + static_cast<size_t>(more) >= s.size()) return static_cast<char32_t>(-1);
  for (int k = 1; k <= more; ++k) {
    const auto n = static_cast<unsigned char>(s[i + k]);
    if ((n & 0xC0) != 0x80) return static_cast<char32_t>(-1);
    c = (c << 6) | (n & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return static_cast<char32_t>(-1);
  len = static_cast<size_t>(more) + 1;
  return c;
}

// Characters that move the cursor, end a line or turn the text around.
bool hidden(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
         (c >= 0x200E && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0x061C;
}

}  // namespace

std::string shown_text(std::string_view text, size_t limit) {
  std::string out;
  size_t shown = 0;
  for (size_t i = 0; i < text.size();) {
    if (shown == limit) {
      out += "...";
      break;
    }
    size_t len;
    const char32_t c = decode(text, i, len);
    if (c == static_cast<char32_t>(-1) || text.substr(i, len) == kInvalidMarker) {
      out += "\xEF\xBF\xBD";  // U+FFFD
    } else if (hidden(c)) {
      char code[12];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
      out += code;
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
    ++shown;
  }
  return out;
}

std::string quoted_text(std::string_view text, size_t limit) {
  return "\"" + shown_text(text, limit) + "\"";
}

}  // namespace parcelo::recipients
