// One imported row or card made into a recipient record under the field
// rules: lengths, state names, ZIP codes, telephone numbers, street lines.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "recipients/internal/label_text.h"
#include "records/layout.h"

namespace parcelo::recipients {

// One address of a row or card, as UTF-8 text.
struct Address {
  std::string label;                // "work", "home", "address 2" ...: for the report
  std::vector<std::string> street;  // street lines in order; the first is the street
  std::string city, state, zip;
  // Street, city, state and ZIP all given.
  bool complete() const;
};

// What a reader found for one recipient, as UTF-8 text.
struct Candidate {
  int64_t line = 0;  // where the row or card starts in the file
  std::string name, phone, company, department;
  // The preferred address (its label in address_label), then the others
  // in the order they are to be tried when it is incomplete.
  std::vector<std::string> street;
  std::string city, state, zip, address_label;
  std::vector<Address> other_addresses;
  std::string refusal;  // set when the row itself cannot be read
  // A row of the program's own export: values the recipient form stores
  // come back as they stand (state, ZIP and blanks as stored).
  bool exact = false;
  void clear();
  // Makes `a` the preferred address.
  void take_address(Address a);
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
// recipient form; when the preferred address lacks one of them the next
// complete address is taken, and an address given in one field is split
// where its pattern is clear. `cut` cuts values longer than their fields
// instead of refusing them (never a state). Every value stored otherwise
// than the file has it (blanks at either end aside) gets a note with both.
bool shape_recipient(const Candidate& c, bool cut, LabelText& text, Record& rec,
                     std::vector<Note>& notes);

// shape_recipient for one candidate after another, keeping its buffers
// from one to the next.
class Shaper;
class RecipientShaper {
 public:
  RecipientShaper(bool cut, LabelText& text);
  ~RecipientShaper();
  bool shape(const Candidate& c, Record& rec, std::vector<Note>& notes);

 private:
  std::unique_ptr<Shaper> shaper_;
};

// The two-letter code of a US state, district or territory named in full
// ("new york", "District of Columbia"); empty when `name` is none.
std::string_view state_code(std::string_view name);

}  // namespace parcelo::recipients
