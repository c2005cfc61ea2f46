// vCard 2.1, 3.0 and 4.0: the cards of a file read as recipients (folded
// lines, QUOTED-PRINTABLE and CHARSET= of 2.1, groups, typed addresses and
// telephones), and recipients written as vCard 4.0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "recipients/internal/encoding.h"
#include "recipients/internal/recipient_rules.h"

namespace parcelo::recipients {

struct VcardProperty {
  std::string name;                // upper case, without its group: "ADR"
  std::vector<std::string> types;  // lower case: "work", "home", "pref", "voice" ...
  std::string value;               // decoded from QUOTED-PRINTABLE and CHARSET=, still escaped
};

struct VcardCard {
  int64_t line = 0;                       // the line of its BEGIN:VCARD
  std::string version;                    // "2.1", "3.0", "4.0" as the card says
  std::vector<VcardProperty> properties;  // FN, N, ORG, ADR and TEL only
  bool invalid = false;                   // bytes not valid in the file's encoding
  bool unterminated = false;              // no END:VCARD before the next card or the end
  std::string problem;                    // a value that could not be decoded
  int others = 0;                         // properties other than those and VERSION
};

class VcardReader {
 public:
  // Physical lines keep their first kLineCap bytes.
  static constexpr size_t kLineCap = 1 << 20;

  // `fallback` decodes QUOTED-PRINTABLE bytes that carry no CHARSET= and
  // are not UTF-8 (the file's own single-byte encoding, or Windows-1252).
  VcardReader(TextSource& src, std::string fallback) : src_(src), fallback_(std::move(fallback)) {}

  // The next card; 33 (RECORD NOT AVAILABLE) past the end of the file, a
  // failure on a read error.
  Status next(VcardCard& card);

 private:
  bool physical(std::string& line, int64_t& number);
  bool logical(std::string& line, int64_t& number);
  bool parse(const std::string& line, VcardCard& card);

  TextSource& src_;
  Status read_;  // a failed read of the text
  std::string fallback_;
  std::string buf_;
  size_t pos_ = 0;
  bool eof_ = false;
  int64_t line_ = 0;
  bool after_cr_ = false;
  bool pending_ = false;  // one physical line read ahead
  std::string ahead_;
  int64_t ahead_number_ = 0;
  bool ahead_invalid_ = false, line_invalid_ = false;
  bool in_card_ = false;  // a BEGIN:VCARD was read and its card not yet given out
  int64_t card_line_ = 0;
};

// The recipient fields of a card: FN (else N's given, additional and family
// names), ORG's organization and unit as company and department, the work
// address before any other and the home one last, a work telephone before
// any other and no fax or pager.
void card_candidate(const VcardCard& card, Candidate& c);

// One vCard 4.0 for a recipient (UTF-8 values; `phone` empty when never
// entered, else its ten digits): FN, ORG, ADR;TYPE=work and TEL;TYPE=work,
// escaped and folded at 75 bytes, CRLF line ends.
void append_vcard(std::string& out, std::string_view name, std::string_view company,
                  std::string_view department, std::string_view street, std::string_view city,
                  std::string_view state, std::string_view zip, std::string_view phone);

}  // namespace parcelo::recipients
