// Imported text made printable: UTF-8 values become the code page 437
// bytes of the record fields, and recipients get the fingerprint that
// finds duplicates.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "records/status.h"

namespace parcelo::recipients {

// Stands in the decoded text for bytes that were not valid in the file's
// encoding (a noncharacter, which no exporter writes).
inline constexpr std::string_view kInvalidMarker = "\xEF\xB7\x90";  // U+FDD0

class LabelText {
 public:
  LabelText();
  ~LabelText();
  LabelText(const LabelText&) = delete;
  LabelText& operator=(const LabelText&) = delete;

  // Opens ICU's NFC normalizer and its Latin-ASCII transliterator; fails,
  // saying which, when ICU lacks them. to_cp437 opens them itself when
  // this was not called; calling it again does nothing more.
  Status open();

  // `utf8` as code page 437 bytes: composed (NFC) first; characters code
  // page 437 has are kept, others become their Latin-ASCII form where that
  // is printable; invisible format characters are dropped, every kind of
  // blank is a blank, leading and trailing blanks go and inner runs become
  // one. Fails, its text naming what ("a tab", "the character ..., which
  // labels cannot print"), for a control character (line breaks
  // included), a character left unprintable or invalid bytes, and when
  // open() fails.
  Status to_cp437(std::string_view utf8, std::string& out);
  // Whether two UTF-8 texts are the same once composed (NFC): "o" and a
  // combining diaeresis is "ö". Byte for byte before open().
  bool same_text(std::string_view a, std::string_view b) const;

 private:
  const std::string* transliterated(char32_t c);

  struct Icu;
  std::unique_ptr<Icu> icu_;
  bool open_ = false;
  std::unordered_map<char32_t, std::optional<std::string>> cache_;
};

// Code page 437 byte of a Unicode character; -1 when it has none. Blanks
// 0x20-0x7E are themselves; control characters have none here.
int cp437_byte(char32_t c);

// The code page 437 text of `bytes` as UTF-8, as the data files store it.
std::string cp437_utf8(std::string_view bytes);

// Upper case for code page 437 text: a-z and the accented letters that
// have a capital in the code page.
std::string fold_case(std::string_view cp437);

// 128 bits of a recipient's name, street and ZIP compared without regard
// to case and blanks. Two recipients that differ there collide with a
// chance of about 2^-128 per pair.
struct Fingerprint {
  uint64_t a = 0, b = 0;
  bool operator==(const Fingerprint&) const = default;
};
Fingerprint fingerprint(std::string_view name, std::string_view street, std::string_view zip);

// A set of fingerprints in one open-addressed table of 12 bytes a slot,
// keeping 95 of the 128 bits (a chance of about 2^-95 per pair of meeting a
// false twin) and one bit of tag: which kind of insert put each one there.
class FingerprintSet {
 public:
  // -1 when `f` was new (it is now in the set with `tag`, 0 or 1); else
  // the tag it was put in with.
  int insert(const Fingerprint& f, int tag);
  size_t size() const { return size_; }

 private:
  void grow();
  std::vector<uint64_t> high_;  // 0: an empty slot
  std::vector<uint32_t> low_;   // 31 bits of the fingerprint and the tag on top
  size_t size_ = 0;
};

}  // namespace parcelo::recipients
