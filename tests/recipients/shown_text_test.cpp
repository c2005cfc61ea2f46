// Quotes of file content in messages and reports: nothing in them can
// drive a terminal, and no quote runs on for ever.
#include "recipients/internal/shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace parcelo::recipients {
namespace {

TEST(ShownText, ControlsBecomeTheirCodesInvalidBytesTheReplacementAndLongTextIsCut) {
  using namespace std::string_literals;
  const struct {
    std::string in, out;
  } cases[] = {
      {"Ada Lovelace", "Ada Lovelace"},
      {"Jos\xC3\xA9 \xE2\x82\xAC", "Jos\xC3\xA9 \xE2\x82\xAC"},  // é € kept
      {"\x1b]0;owned\x07", "U+001B]0;ownedU+0007"},
      {"a\0b"s, "aU+0000b"},
      {"line\r\nnext\tcol\x7f", "lineU+000DU+000AnextU+0009colU+007F"},
      {"\xC2\x9B"
       "31m",
       "U+009B31m"},  // C1 CSI
      {"\xE2\x80\xAE"
       "gnp.exe \xE2\x80\xA8",
       "U+202Egnp.exe U+2028"},
      {"\xEF\xB7\x90x", "\xEF\xBF\xBDx"},  // the decoder's invalid-byte marker
      {"\xFF\xC3(\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {std::string(60, 'x'), std::string(60, 'x')},
      {std::string(61, 'x'), std::string(60, 'x') + "..."},
      {std::string(70, '\x1b'),
       [] {
         std::string s;
         for (int i = 0; i < 60; ++i) s += "U+001B";
         return s + "...";
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const std::string shown = shown_text(c.in);
    EXPECT_EQ(shown, c.out);
    EXPECT_EQ(shown_text(shown, 1000), shown) << "applied twice";
  }
  EXPECT_EQ(quoted_text("\xC3\xA9t\xC3\xA9", 2), "\"\xC3\xA9t...\"");  // cut by characters
}

}  // namespace
}  // namespace parcelo::recipients
