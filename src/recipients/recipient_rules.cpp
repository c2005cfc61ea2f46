#include "recipients/internal/recipient_rules.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <utility>

#include "recipients/internal/shown_text.h"

namespace parcelo::recipients {
namespace {

using Kind = Note::Kind;
constexpr size_t kFarTooLong = 60000;

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string_view trim_right(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The lines that are not blank, joined by ", ", into `out`.
void join(const std::vector<std::string>& lines, std::string& out) {
  out.clear();
  for (const std::string& l : lines) {
    const std::string_view t = trim(l);
    if (t.empty()) continue;
    if (!out.empty()) out += ", ";
    out += t;
  }
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  join(lines, out);
  return out;
}

// Five digits, or nine as ZIP+4 (run together or after a '-' or a blank).
bool zip_like(std::string_view z) {
  if (z.size() == 5 || z.size() == 9) return all_digits(z);
  return z.size() == 10 && (z[5] == '-' || z[5] == ' ') && all_digits(z.substr(0, 5)) &&
         all_digits(z.substr(6));
}

bool upper_ascii(std::string& s) {
  bool changed = false;
  for (char& ch : s) {
    if (ch >= 'a' && ch <= 'z') {
      ch = static_cast<char>(ch - 'a' + 'A');
      changed = true;
    }
  }
  return changed;
}

// The code page 437 bytes of `utf8` character for character, trailing
// blanks left out (a stored field's padding); false when a character has
// no byte of its own there (control characters included).
bool exact_cp437(std::string_view utf8, std::string& out) {
  out.clear();
  for (size_t i = 0; i < utf8.size();) {
    // Printable ASCII, nearly all of any value, is itself: a run at a time.
    size_t run = i;
    while (run < utf8.size() && utf8[run] >= 0x20 && utf8[run] <= 0x7E) ++run;
    out.append(utf8.data() + i, run - i);
    i = run;
    if (i == utf8.size()) break;
    const auto b = static_cast<unsigned char>(utf8[i]);
    const int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + static_cast<size_t>(n) > utf8.size()) return false;
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (int k = 1; k < n; ++k) {
      const auto t = static_cast<unsigned char>(utf8[i + static_cast<size_t>(k)]);
      if ((t & 0xC0) != 0x80) return false;
      c = (c << 6) | (t & 0x3F);
    }
    const int byte = cp437_byte(c);
    if (byte < 0) return false;
    out += static_cast<char>(byte);
    i += static_cast<size_t>(n);
  }
  out.resize(trim_right(out).size());
  return true;
}

bool us_country(std::string_view part) {
  std::string key;
  for (char ch : part)
    if (std::isalpha(static_cast<unsigned char>(ch)))
      key += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return key == "US" || key == "USA" || key == "UNITEDSTATES" || key == "UNITEDSTATESOFAMERICA";
}

bool state_like(std::string_view s) {
  return (s.size() == 2 && std::isalpha(static_cast<unsigned char>(s[0])) &&
          std::isalpha(static_cast<unsigned char>(s[1]))) ||
         !state_code(s).empty();
}

// An address written in one field, "999 Super Way, Super, CA, 94043" or
// over lines ("999 Super Way" / "Super, CA 94043" / "United States"):
// street lines, then the city, the state and the ZIP at the end. False,
// `a` unchanged, when its parts cannot be told apart for sure.
bool split_one_field(Address& a) {
  std::vector<std::string> parts;
  const std::string text = joined(a.street);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view part = trim(std::string_view(text).substr(start, end - start));
    if (!part.empty()) parts.emplace_back(part);
    start = end + 1;
  }
  if (!parts.empty() && us_country(parts.back())) parts.pop_back();
  if (parts.empty()) return false;
  std::string zip = parts.back(), state;
  parts.pop_back();
  if (!zip_like(zip)) {
    // "CA 94043": the state before the ZIP in the last part.
    const size_t blank = zip.rfind(' ');
    if (blank == std::string::npos || !zip_like(zip.substr(blank + 1))) return false;
    state = trim(std::string_view(zip).substr(0, blank));
    zip.erase(0, blank + 1);
  } else if (!parts.empty()) {
    state = parts.back();
    parts.pop_back();
  }
  if (!state_like(state) || parts.size() < 2) return false;
  a.city = parts.back();
  parts.pop_back();
  a.state = state;
  a.zip = zip;
  a.street = parts;
  return true;
}

}  // namespace

// One candidate made a record, step by step; each step adds its notes.
class Shaper {
 public:
  Shaper(bool cut, LabelText& text) : cut_(cut), text_(text) {}

  bool run(const Candidate& c, Record& rec, std::vector<Note>& notes);

 private:
  enum Field { kName, kCompany, kDept, kStreet, kCity, kState, kZip, kFields };
  static constexpr const char* kLabels[kFields] = {"Name", "Company", "Department", "Street",
                                                   "City", "State",   "ZIP"};
  static constexpr int kRecField[kFields] = {Rec::R_NAME,   Rec::R_COMPANY, Rec::R_DEPT,
                                             Rec::R_STREET, Rec::R_CITY,    Rec::R_STATE,
                                             Rec::R_ZIP};

  void note(Kind kind, std::string reason, int field = -1) {
    if (kind == Kind::kRefused) refused_ = true;
    if (field >= 0) noted_[field] = true;
    notes_->push_back({kind, std::move(reason)});
  }
  // `value` as code page 437 (as it stands in a row of the program's own
  // export when it can be); false, and a refusal, when it cannot be.
  bool clean(std::string_view value, const char* label, std::string& out) {
    if (c_->exact && exact_cp437(value, out)) return true;
    inexact_ = true;
    const Status shown = text_.to_cp437(value, out);
    if (shown.ok()) return true;
    note(Kind::kRefused, std::string(label) + " has " + shown.text());
    return false;
  }
  void choose_address();
  void clean_fields();
  void required();
  void join_street();
  void shape_state();
  void shape_zip();
  void shape_phone();
  void fit(Field field);
  void note_changes();
  void store();

  void start(const Candidate& c, Record& rec, std::vector<Note>& notes);

  // Of the candidate being shaped; the buffers below keep their room from
  // one candidate to the next.
  const Candidate* c_ = nullptr;
  bool cut_;
  LabelText& text_;
  Record* rec_ = nullptr;
  std::vector<Note>* notes_ = nullptr;
  bool refused_ = false;
  std::vector<Address> all_;  // every address, when there is a choice
  // The address taken.
  const std::vector<std::string>* street_ = nullptr;
  const std::string *city_ = nullptr, *state_ = nullptr, *zip_ = nullptr;
  bool one_field_ = false;  // split from one field
  bool unsplit_ = false;    // in one field, and not to be split
  bool inexact_ = false;    // a value not taken character for character
  // The file's values, for the notes of changes: the candidate's, and the street lines joined.
  std::array<std::string_view, kFields> before_;
  std::string street_before_;
  std::array<std::string, kFields> value_;  // as they are to be stored
  std::array<bool, kFields> ok_{};          // cleaned without a refusal
  std::array<bool, kFields> noted_{};       // a note says already what became of it
  std::vector<std::string> lines_;          // the street lines cleaned: the first lines_n_ of them
  size_t lines_n_ = 0;
  std::string phone_text_;
  uint64_t phone_ = 0;
};

namespace {

// An address with a street and nothing else, which may be a whole address
// in one field.
bool one_field(const std::vector<std::string>& street, const std::string& city,
               const std::string& state, const std::string& zip) {
  return !street.empty() && trim(city).empty() && trim(state).empty() && trim(zip).empty();
}

}  // namespace

void Shaper::choose_address() {
  if (c_->other_addresses.empty() && !one_field(c_->street, c_->city, c_->state, c_->zip)) {
    // The common case: one address, taken as it is.
    street_ = &c_->street;
    city_ = &c_->city;
    state_ = &c_->state;
    zip_ = &c_->zip;
    return;
  }
  std::vector<Address>& all = all_;
  all.push_back({c_->address_label, c_->street, c_->city, c_->state, c_->zip});
  all.insert(all.end(), c_->other_addresses.begin(), c_->other_addresses.end());
  std::vector<bool> split(all.size(), false);
  std::vector<std::string> whole(all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    Address& a = all[i];
    if (!one_field(a.street, a.city, a.state, a.zip)) continue;
    // A street alone is no whole address: the missing parts are refused as such.
    if (joined(a.street).find(',') == std::string::npos) continue;
    whole[i] = joined(a.street);
    split[i] = split_one_field(a);
  }
  size_t taken = 0;
  while (taken < all.size() && !all[taken].complete()) ++taken;
  if (taken == all.size()) taken = 0;
  const Address& address = all[taken];
  street_ = &address.street;
  city_ = &address.city;
  state_ = &address.state;
  zip_ = &address.zip;
  auto named = [](const Address& a) {
    return a.label.empty() ? std::string("first address") : a.label + " address";
  };
  if (taken > 0) {
    const Address& first = all[0];
    std::string lacks;
    for (auto [part, what] : {std::pair{first.street.empty(), "street"},
                              {trim(first.city).empty(), "city"},
                              {trim(first.state).empty(), "state"},
                              {trim(first.zip).empty(), "ZIP"}})
      if (part) lacks += (lacks.empty() ? "" : ", ") + std::string(what);
    note(Kind::kChanged,
         "the " + named(first) + " has no " + lacks + ": the " + named(address) + " is taken");
  }
  if (split[taken]) {
    one_field_ = true;
    note(Kind::kChanged, "the address " + quoted_text(whole[taken]) +
                             " given in one field is split into street, city, state and ZIP");
  } else if (!whole[taken].empty()) {
    unsplit_ = true;
    note(Kind::kRefused, "the address " + quoted_text(whole[taken]) +
                             " is in one field that cannot be split into street, city, state "
                             "and ZIP for sure");
  }
}

void Shaper::clean_fields() {
  join(*street_, street_before_);
  before_ = {c_->name, c_->company, c_->department, street_before_, *city_, *state_, *zip_};
  for (int f : {kName, kCompany, kDept, kCity, kState, kZip})
    ok_[f] = clean(before_[f], kLabels[f], value_[f]);
  if (!clean(c_->phone, "Phone", phone_text_)) phone_text_.clear();
  ok_[kStreet] = true;
  for (const std::string& l : *street_) {
    if (lines_n_ == lines_.size()) lines_.emplace_back();
    std::string& line = lines_[lines_n_];
    if (!clean(l, "Street", line)) {
      ok_[kStreet] = false;
    } else if (!line.empty()) {
      ++lines_n_;
    }
  }
  for (std::string_view& b : before_) b = c_->exact ? trim_right(b) : trim(b);
}

void Shaper::required() {
  if (ok_[kName] && value_[kName].empty() && ok_[kCompany] && !value_[kCompany].empty()) {
    value_[kName] = value_[kCompany];
    note(Kind::kChanged, "no name: the company's name is used", kName);
  }
  if (ok_[kName] && value_[kName].empty()) note(Kind::kRefused, "no name");
  if (unsplit_) return;  // said why already
  if (ok_[kStreet] && lines_n_ == 0) note(Kind::kRefused, "no street");
  if (ok_[kCity] && value_[kCity].empty()) note(Kind::kRefused, "no city");
  if (ok_[kState] && value_[kState].empty()) note(Kind::kRefused, "no state");
  if (ok_[kZip] && value_[kZip].empty()) note(Kind::kRefused, "no ZIP");
}

void Shaper::join_street() {
  std::string& street = value_[kStreet];
  street.assign(lines_n_ > 0 ? std::string_view(lines_[0]) : std::string_view());
  fit(kStreet);
  const size_t width = static_cast<size_t>(rec_->field_def(Rec::R_STREET).width);
  for (size_t i = 1; i < lines_n_; ++i) {
    if (street.size() + 2 + lines_[i].size() <= width) {
      street += ", ";
      street += lines_[i];
    } else {
      note(Kind::kChanged, "street line " + quoted_text(lines_[i]) + " left out: no room", kStreet);
    }
  }
}

// A state is its two-letter code; a longer value must name a US state,
// district or territory in full, and is never cut.
void Shaper::shape_state() {
  std::string& state = value_[kState];
  if (!ok_[kState] || state.empty()) return;
  if (state.size() > 2) {
    const std::string_view code = state_code(state);
    if (code.empty()) {
      note(Kind::kRefused,
           "State " + quoted_text(before_[kState]) + " is not a US state or territory", kState);
      return;
    }
    state = code;
  } else if (!c_->exact) {
    upper_ascii(state);
  }
}

void Shaper::shape_zip() {
  std::string& zip = value_[kZip];
  if (!ok_[kZip] || zip.empty()) return;
  // What the recipient form stores, the program's own export gives back.
  if (c_->exact && zip.size() <= 5) return;
  if (all_digits(zip) && zip.size() == 5) return;
  if (zip_like(zip)) {
    std::string digits = zip.substr(0, 5);
    note(Kind::kChanged, "ZIP+4 " + quoted_text(zip) + " kept as " + digits, kZip);
    zip = digits;
  } else {
    note(Kind::kRefused, "ZIP " + quoted_text(zip) + " is not a 5-digit ZIP code", kZip);
  }
}

void Shaper::shape_phone() {
  const std::string& phone = phone_text_;
  if (phone.empty()) return;
  // The digits' count and the number of the last ten of them.
  size_t digits = 0;
  uint64_t number = 0;
  char first = 0;
  for (char ch : phone) {
    if (ch < '0' || ch > '9') continue;
    if (digits++ == 0) first = ch;
    number = number % 1000000000ull * 10 + static_cast<uint64_t>(ch - '0');
  }
  if (digits == 10 || (digits == 11 && first == '1')) {
    phone_ = number;
  } else {
    note(Kind::kChanged, "phone " + quoted_text(phone) + " is not a 10-digit number: left out");
  }
}

// Keeps the value within its record field: cut when asked, else refused.
void Shaper::fit(Field field) {
  std::string& value = value_[field];
  const char* label = kLabels[field];
  const size_t width = static_cast<size_t>(rec_->field_def(kRecField[field]).width);
  if (value.size() <= width) return;
  const std::string sizes = std::to_string(value.size());
  if (cut_) {
    value.resize(width);
    while (!value.empty() && value.back() == ' ') value.pop_back();
    note(
        Kind::kCut,
        std::string(label) + " cut to " + std::to_string(width) + " characters (was " + sizes + ")",
        field);
  } else if (value.size() >= kFarTooLong) {
    // The reader keeps only the start of such a value.
    note(Kind::kRefused,
         std::string(label) + " is far too long (over " + std::to_string(kFarTooLong) +
             " characters, room for " + std::to_string(width) + ")",
         field);
  } else {
    note(Kind::kRefused,
         std::string(label) + " is " + std::to_string(value.size() - width) +
             " characters too long (" + sizes + ", room for " + std::to_string(width) + ")",
         field);
  }
}

void Shaper::note_changes() {
  // Values taken as they stand are stored so, but for what notes say.
  if (c_->exact && !inexact_) return;
  std::string utf8;
  for (int f = 0; f < kFields; ++f) {
    if (noted_[f] || (one_field_ && f >= kStreet)) continue;
    // Plain ASCII, nearly every value, is the same in both.
    const std::string& value = value_[f];
    const bool ascii =
        std::all_of(value.begin(), value.end(), [](char ch) { return (ch & 0x80) == 0; });
    if (ascii && value == before_[f]) continue;
    const std::string& stored = ascii ? value : (utf8 = cp437_utf8(value));
    if (!text_.same_text(stored, before_[f]))
      note(Kind::kChanged, std::string(kLabels[f]) + " " + quoted_text(before_[f]) + " stored as " +
                               quoted_text(stored));
  }
}

void Shaper::store() {
  for (int f = 0; f < kFields; ++f) rec_->set(kRecField[f], value_[f]);
  rec_->set(Rec::R_PHONE, pattern_text(rec_->field_def(Rec::R_PHONE).picture, phone_));
}

void Shaper::start(const Candidate& c, Record& rec, std::vector<Note>& notes) {
  c_ = &c;
  rec_ = &rec;
  notes_ = &notes;
  refused_ = one_field_ = unsplit_ = inexact_ = false;
  all_.clear();
  ok_.fill(false);
  noted_.fill(false);
  for (std::string& v : value_) v.clear();
  lines_n_ = 0;
  phone_text_.clear();
  phone_ = 0;
}

bool Shaper::run(const Candidate& c, Record& rec, std::vector<Note>& notes) {
  start(c, rec, notes);
  rec_->clear();
  if (!c_->refusal.empty()) {
    note(Kind::kRefused, c_->refusal);
    return false;
  }
  choose_address();
  clean_fields();
  required();
  join_street();
  shape_phone();
  shape_state();
  shape_zip();
  for (Field f : {kName, kCompany, kDept, kCity}) fit(f);
  if (refused_) return false;
  note_changes();
  store();
  return true;
}

void Candidate::clear() {
  line = 0;
  for (std::string* s :
       {&name, &phone, &company, &department, &city, &state, &zip, &address_label, &refusal})
    s->clear();
  street.clear();
  other_addresses.clear();
  exact = false;
}

const char* kind_name(Note::Kind kind) {
  switch (kind) {
    case Kind::kRefused:
      return "refused";
    case Kind::kChanged:
      return "changed";
    case Kind::kCut:
      return "cut";
    case Kind::kDuplicate:
      return "duplicate";
  }
  return "";
}

std::string_view state_code(std::string_view name) {
  static const std::pair<std::string_view, std::string_view> kStates[] = {
      {"ALABAMA", "AL"},
      {"ALASKA", "AK"},
      {"AMERICANSAMOA", "AS"},
      {"ARIZONA", "AZ"},
      {"ARKANSAS", "AR"},
      {"ARMEDFORCESAMERICAS", "AA"},
      {"ARMEDFORCESEUROPE", "AE"},
      {"ARMEDFORCESPACIFIC", "AP"},
      {"CALIFORNIA", "CA"},
      {"COLORADO", "CO"},
      {"CONNECTICUT", "CT"},
      {"DELAWARE", "DE"},
      {"DISTRICTOFCOLUMBIA", "DC"},
      {"FLORIDA", "FL"},
      {"GEORGIA", "GA"},
      {"GUAM", "GU"},
      {"HAWAII", "HI"},
      {"IDAHO", "ID"},
      {"ILLINOIS", "IL"},
      {"INDIANA", "IN"},
      {"IOWA", "IA"},
      {"KANSAS", "KS"},
      {"KENTUCKY", "KY"},
      {"LOUISIANA", "LA"},
      {"MAINE", "ME"},
      {"MARYLAND", "MD"},
      {"MASSACHUSETTS", "MA"},
      {"MICHIGAN", "MI"},
      {"MINNESOTA", "MN"},
      {"MISSISSIPPI", "MS"},
      {"MISSOURI", "MO"},
      {"MONTANA", "MT"},
      {"NEBRASKA", "NE"},
      {"NEVADA", "NV"},
      {"NEWHAMPSHIRE", "NH"},
      {"NEWJERSEY", "NJ"},
      {"NEWMEXICO", "NM"},
      {"NEWYORK", "NY"},
      {"NORTHCAROLINA", "NC"},
      {"NORTHDAKOTA", "ND"},
      {"NORTHERNMARIANAISLANDS", "MP"},
      {"OHIO", "OH"},
      {"OKLAHOMA", "OK"},
      {"OREGON", "OR"},
      {"PENNSYLVANIA", "PA"},
      {"PUERTORICO", "PR"},
      {"RHODEISLAND", "RI"},
      {"SOUTHCAROLINA", "SC"},
      {"SOUTHDAKOTA", "SD"},
      {"TENNESSEE", "TN"},
      {"TEXAS", "TX"},
      {"USVIRGINISLANDS", "VI"},
      {"UTAH", "UT"},
      {"VERMONT", "VT"},
      {"VIRGINIA", "VA"},
      {"VIRGINISLANDS", "VI"},
      {"WASHINGTON", "WA"},
      {"WASHINGTONDC", "DC"},
      {"WESTVIRGINIA", "WV"},
      {"WISCONSIN", "WI"},
      {"WYOMING", "WY"},
  };
  std::string key;
  for (char c : name)
    if (std::isalpha(static_cast<unsigned char>(c)))
      key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const auto& [full, code] : kStates)
    if (key == full) return code;
  return {};
}

bool Address::complete() const {
  return !joined(street).empty() && !trim(city).empty() && !trim(state).empty() &&
         !trim(zip).empty();
}

void Candidate::take_address(Address a) {
  street = std::move(a.street);
  city = std::move(a.city);
  state = std::move(a.state);
  zip = std::move(a.zip);
  address_label = std::move(a.label);
}

RecipientShaper::RecipientShaper(bool cut, LabelText& text)
    : shaper_(std::make_unique<Shaper>(cut, text)) {}

RecipientShaper::~RecipientShaper() = default;

bool RecipientShaper::shape(const Candidate& c, Record& rec, std::vector<Note>& notes) {
  return shaper_->run(c, rec, notes);
}

bool shape_recipient(const Candidate& c, bool cut, LabelText& text, Record& rec,
                     std::vector<Note>& notes) {
  return RecipientShaper(cut, text).shape(c, rec, notes);
}

}  // namespace parcelo::recipients
