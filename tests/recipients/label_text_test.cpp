// Imported values made code page 437 label text, and duplicate fingerprints.
#include "recipients/internal/label_text.h"

#include <gtest/gtest.h>

#include <string>

#include "support/expect_ok.h"

namespace parcelo::recipients {
namespace {

// One opened LabelText converts each row in turn. An accepted row has an empty problem and is
// compared byte for byte with its code page 437 text; a refused row is compared by its reason
// alone. Some literals are split, as in "\xC3\x9F" "e", because a hex escape takes in every hex
// digit after it and would swallow the letter e.
TEST(LabelText, KeepsWhatCodePage437HasTransliteratesTheRestOrSaysWhy) {
  LabelText t;
  ASSERT_OK(t.open());
  const struct {
    const char* in;       // UTF-8
    const char* out;      // code page 437 bytes
    const char* problem;  // empty: accepted
  } cases[] = {
      {"  Ada   Lovelace ", "Ada Lovelace", ""},
      {"Jos\xC3\xA9 M\xC3\xBCller \xC3\x87", "Jos\x82 M\x81ller \x80", ""},  // é ü Ç kept
      {"Stra\xC3\x9F"
       "e \xC2\xBD",
       "Stra\xE1"
       "e \xAB",
       ""},                                                         // ß ½ kept
      {"\xC5\x81ukasz Wa\xC5\x82\xC4\x99sa", "Lukasz Walesa", ""},  // Ł ł ę
      {"Szab\xC3\xB3 \xC5\x90rs", "Szab\xA2 Ors", ""},              // ó kept, Ő
      {"\xE2\x80\x9C"
       "Big\xE2\x80\x9D O\xE2\x80\x99Neil \xE2\x80\x93 Co",
       "\"Big\" O'Neil - Co", ""},
      {"Cafe\xCC\x81", "Caf\x82", ""},  // decomposed é
      {"a\xC2\xA0\xC2\xA0"
       "b\xE2\x80\x83"
       "c",
       "a b c", ""},  // NBSP, em space
      {"Zero\xE2\x80\x8Bwidth\xC2\xAD"
       "hyphen",
       "Zerowidthhyphen", ""},         // invisible ones
      {"\xEF\xAC\x81sh", "fish", ""},  // ﬁ ligature
      {"Tab\there", "", "a tab"},
      {"Two\nlines", "", "a line break"},
      {"Bell\x07", "", "the control character U+0007"},
      {"C1\xC2\x85", "", "the control character U+0085"},
      {"\xE5\xA4\xA7\xE4\xB9\x85\xE4\xBF\x9D", "",
       "the character \"\xE5\xA4\xA7\" (U+5927), which labels cannot print"},
      {"Price \xE2\x82\xAC", "",
       "the character \"\xE2\x82\xAC\" (U+20AC), which labels cannot print"},
      {"bad \xEF\xB7\x90 bytes", "", "bytes that are not valid in the file's encoding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string out;
    const Status shown = t.to_cp437(c.in, out);
    const bool ok = shown.ok();
    const std::string& problem = shown.text();
    // An empty problem in the table stands for success, so this line checks the verdict and the
    // next one the wording. What a refused value leaves in out is not checked.
    EXPECT_EQ(ok, std::string(c.problem).empty());
    EXPECT_EQ(problem, c.problem);
    if (ok) {
      EXPECT_EQ(out, c.out);
    }
  }
}

// Case and blanks fall away within a part, but the borders between name, street and ZIP count.
TEST(LabelText, FingerprintsIgnoreCaseAndBlanksAndNothingElse) {
  const Fingerprint f = fingerprint("Ada Lovelace", "1 Analytical Way", "02110");
  EXPECT_EQ(fingerprint("ADA LOVELACE", "1 analytical  way", "02110"), f);
  EXPECT_EQ(fingerprint("AdaLovelace", "1AnalyticalWay", "0 2110"), f);
  // The parts come in as code page 437 bytes, so folding case has to know 0x82 and 0x90 as one
  // letter; ASCII folding alone would fail here.
  EXPECT_EQ(fingerprint("Ren\x82", "x", "1"), fingerprint("REN\x90", "X", "1"));  // é É
  // Parts do not run into each other.
  EXPECT_FALSE(fingerprint("Ada", "Lovelace", "1") == fingerprint("AdaLovelace", "", "1"));
  // One digit in the ZIP is enough to make another recipient.
  EXPECT_FALSE(fingerprint("Ada Lovelace", "1 Analytical Way", "02111") == f);

  // insert() answers -1 for a new fingerprint and otherwise the number stored with the first one.
  // Here that number is 0 for even i and 1 for odd i.
  FingerprintSet set;
  for (int i = 0; i < 20000; ++i)
    EXPECT_EQ(set.insert(fingerprint("name " + std::to_string(i), "street", "zip"), i % 2), -1);
  // The repeats pass 1 each time, yet i = 0 must give back 0 and i = 997 must give back 1: the
  // first number stays and the new one is not taken over.
  for (int i = 0; i < 20000; i += 997)
    EXPECT_EQ(set.insert(fingerprint("NAME " + std::to_string(i), "STREET", "ZIP"), 1), i % 2);
  // The 21 repeats have added nothing, so the size is still that of the first loop.
  EXPECT_EQ(set.size(), 20000u);
  // A name just past the range is still new after all those entries, so a full set does not
  // mistake it for one it holds.
  EXPECT_EQ(set.insert(fingerprint("name 20000", "street", "zip"), 0), -1);
}

}  // namespace
}  // namespace parcelo::recipients
