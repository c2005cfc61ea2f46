#include "records/text.h"

#include <gtest/gtest.h>

#include <string>

namespace parcelo {
namespace {

// Only blanks are trimmed: a NUL or a tab is part of the text.
TEST(Text, TrimTakesBlanksOnly) {
  struct Case {
    std::string in, both, right, left;
  } cases[] = {
      {"", "", "", ""},
      {"   ", "", "", ""},
      {"  ab c  ", "ab c", "  ab c", "ab c  "},
      {std::string("\0a \t", 4), std::string("\0a \t", 4), std::string("\0a \t", 4),
       std::string("\0a \t", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.in + "]");
    EXPECT_EQ(trim(c.in), c.both);
    EXPECT_EQ(trim_right(c.in), c.right);
    EXPECT_EQ(trim_left(c.in), c.left);
  }
}

// Code page 437 letters above 127 have no case here.
TEST(Text, CaseOfAsciiLettersOnly) {
  EXPECT_EQ(upper("prn: \x81z{"), "PRN: \x81Z{");
  EXPECT_EQ(lower("LPT1 \x9A@["), "lpt1 \x9A@[");
  EXPECT_TRUE(equal_ignoring_case("Prn", "pRN"));
  EXPECT_FALSE(equal_ignoring_case("PRN", "PRN "));
  EXPECT_FALSE(equal_ignoring_case("\x81", "\x9A"));
  EXPECT_FALSE(equal_ignoring_case("@", "`"));
}

TEST(Text, FitCutsOrPadsToTheWidth) {
  EXPECT_EQ(fit("abc", 5), "abc  ");
  EXPECT_EQ(fit("abcdef", 3), "abc");
  EXPECT_EQ(fit("abc", 0), "");
  EXPECT_EQ(fit("abc", -2), "");
}

TEST(Text, ReadsAsComparesWithTheTextBlankPadded) {
  EXPECT_TRUE(reads_as("Yes", "Yes"));
  EXPECT_TRUE(reads_as("No ", "No"));
  EXPECT_TRUE(reads_as("   ", ""));
  EXPECT_FALSE(reads_as("No ", "no"));
  EXPECT_FALSE(reads_as("Nox", "No"));
  EXPECT_FALSE(reads_as(" No", "No"));
  EXPECT_FALSE(reads_as("Ye", "Yes"));  // a narrower field never reads the whole text
}

}  // namespace
}  // namespace parcelo
