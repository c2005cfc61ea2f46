/*
 * Trims, pads, folds and compares byte strings without consulting the locale; each text result is
 * a new string, independent of its input.
 */
#include "records/text.h"

#include <algorithm>

namespace parcelo {

namespace {
// A plain range test leaves bytes above 0x7F alone, where toupper on a negative char would be
// undefined.
char upper_of(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
char lower_of(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

std::string trim(std::string_view s) {
  return trim_left(trim_right(s));
}

std::string trim_right(std::string_view s) {
  const size_t end = s.find_last_not_of(' ');
  return std::string(end == std::string_view::npos ? std::string_view() : s.substr(0, end + 1));
}

std::string trim_left(std::string_view s) {
  const size_t start = s.find_first_not_of(' ');
  // An empty or all blank string has no start; substr(npos) would throw.
  return std::string(start == std::string_view::npos ? std::string_view() : s.substr(start));
}

std::string upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), upper_of);
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), lower_of);
  return out;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  // The size test comes first, since std::equal reads as many characters of b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return upper_of(x) == upper_of(y);
         });
}

std::string fit(std::string_view s, int width) {
  // A negative width counts as 0; cast directly it would become a huge size.
  const size_t n = static_cast<size_t>(std::max(width, 0));
  std::string out(s.substr(0, std::min(s.size(), n)));
  out.resize(n, ' ');
  return out;
}

bool reads_as(std::string_view value, std::string_view text) {
  // "LPT1  " reads as "LPT1" but not as "LPT", because the rest must be blank.
  return text.size() <= value.size() && value.substr(0, text.size()) == text &&
         value.find_first_not_of(' ', text.size()) == std::string_view::npos;
}

}  // namespace parcelo
