// Text from an input file quoted in a message or a report: whatever a file
// holds, the quote never drives the terminal or the spreadsheet it is read
// in, and a file that is one long line (a binary one) never floods it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace parcelo::recipients {

// Characters of a quote before it is cut: far beyond a name or a heading.
inline constexpr size_t kShownLimit = 60;

// `text` (UTF-8 from the file) as it may be shown: every control character
// (C0, DEL, C1) and every line or paragraph separator and bidirectional
// control is written as its code, "U+001B"; bytes that are not valid UTF-8
// and the decoder's marker of invalid bytes become U+FFFD. Cut after
// `limit` characters, with "..." then. Applying it twice changes nothing
// more than the cut.
std::string shown_text(std::string_view text, size_t limit = kShownLimit);

// shown_text() in double quotes: "Name".
std::string quoted_text(std::string_view text, size_t limit = kShownLimit);

}  // namespace parcelo::recipients
