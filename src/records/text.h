// Small helpers for the program's texts: blank padded fields and names in
// code page 437, where only the ASCII letters have a case.
#pragma once

#include <string>
#include <string_view>

namespace parcelo {

// Blanks removed at both ends, at the right or at the left.
std::string trim(std::string_view s);
std::string trim_right(std::string_view s);
std::string trim_left(std::string_view s);

// ASCII letters to upper or lower case; every other byte unchanged.
std::string upper(std::string_view s);
std::string lower(std::string_view s);
// Equal when ASCII letters are compared without regard to case.
bool equal_ignoring_case(std::string_view a, std::string_view b);

// Exactly `width` characters: cut, or padded with blanks on the right.
std::string fit(std::string_view s, int width);
// Whether a blank padded value reads `text`: `text` padded with blanks to
// the value's width (a longer `text` never matches).
bool reads_as(std::string_view value, std::string_view text);

}  // namespace parcelo
