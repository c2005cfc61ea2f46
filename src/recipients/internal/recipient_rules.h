// One imported row or card made into a recipient record under the field
// rules: lengths, state names, ZIP codes, telephone numbers, street lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "recipients/internal/label_text.h"
#include "records/layout.h"

namespace parcelo::recipients {

// What a reader found for one recipient, as UTF-8 text.
struct Candidate {
  int64_t line = 0;  // where the row or card starts in the file
  std::string name, phone, company, department, city, state, zip;
  std::vector<std::string> street;  // street lines in order; the first is the street
  std::string refusal;              // set when the row itself cannot be read
  void clear();
};

struct Note {
  enum class Kind { kRefused, kChanged, kCut, kDuplicate };
  Kind kind;
  std::string reason;
};

const char* kind_name(Note::Kind kind);  // "refused", "changed", "cut", "duplicate"

// Fills `rec` (FED_TO.DAT's buffer) from `c` and appends what was refused,
// changed or cut to `notes`. True when the recipient may be added: no
// refusal. Name, street, city, state and ZIP are required, as on the
// recipient form; `cut` cuts values longer than their fields instead of
// refusing them.
bool shape_recipient(const Candidate& c, bool cut, LabelText& text, Record& rec,
                     std::vector<Note>& notes);

// The two-letter code of a US state, district or territory named in full
// ("new york", "District of Columbia"); empty when `name` is none.
std::string_view state_code(std::string_view name);

}  // namespace parcelo::recipients
