#include "recipients/internal/recipient_rules.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "recipients/internal/shown_text.h"

namespace parcelo::recipients {
namespace {

using Kind = Note::Kind;
constexpr size_t kFarTooLong = 60000;

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

class Shaper {
 public:
  Shaper(bool cut, LabelText& text, Record& rec, std::vector<Note>& notes)
      : cut_(cut), text_(text), rec_(rec), notes_(notes) {}

  void note(Kind kind, std::string reason) {
    if (kind == Kind::kRefused) refused_ = true;
    notes_.push_back({kind, std::move(reason)});
  }
  bool refused() const { return refused_; }

  // `value` as code page 437; false (and a refusal) when it cannot be.
  bool clean(std::string_view value, const char* label, std::string& out) {
    if (text_.to_cp437(value, out, problem_)) return true;
    note(Kind::kRefused, std::string(label) + " has " + problem_);
    return false;
  }

  // Keeps `value` within `field`'s width: cut when asked, else refused.
  void fit(std::string& value, int field, const char* label) {
    const size_t width = static_cast<size_t>(rec_.field_def(field).width);
    if (value.size() <= width) return;
    const std::string sizes = std::to_string(value.size());
    if (cut_) {
      value.resize(width);
      while (!value.empty() && value.back() == ' ') value.pop_back();
      note(Kind::kCut, std::string(label) + " cut to " + std::to_string(width) +
                           " characters (was " + sizes + ")");
    } else if (value.size() >= kFarTooLong) {
      // The reader keeps only the start of such a value.
      note(Kind::kRefused, std::string(label) + " is far too long (over " +
                               std::to_string(kFarTooLong) + " characters, room for " +
                               std::to_string(width) + ")");
    } else {
      note(Kind::kRefused, std::string(label) + " is " + std::to_string(value.size() - width) +
                               " characters too long (" + sizes + ", room for " +
                               std::to_string(width) + ")");
    }
  }

 private:
  bool cut_;
  LabelText& text_;
  Record& rec_;
  std::vector<Note>& notes_;
  bool refused_ = false;
  std::string problem_;
};

}  // namespace

void Candidate::clear() {
  line = 0;
  for (std::string* s : {&name, &phone, &company, &department, &city, &state, &zip, &refusal})
    s->clear();
  street.clear();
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

bool shape_recipient(const Candidate& c, bool cut, LabelText& text, Record& rec,
                     std::vector<Note>& notes) {
  rec.clear();
  Shaper s(cut, text, rec, notes);
  if (!c.refusal.empty()) {
    s.note(Kind::kRefused, c.refusal);
    return false;
  }
  std::string name, company, dept, city, state, zip, phone;
  const bool name_ok = s.clean(c.name, "Name", name);
  const bool company_ok = s.clean(c.company, "Company", company);
  s.clean(c.department, "Department", dept);
  const bool city_ok = s.clean(c.city, "City", city);
  const bool state_ok = s.clean(c.state, "State", state);
  const bool zip_ok = s.clean(c.zip, "ZIP", zip);
  const bool phone_ok = s.clean(c.phone, "Phone", phone);
  std::vector<std::string> lines;
  bool street_ok = true;
  for (const std::string& l : c.street) {
    std::string line;
    if (!s.clean(l, "Street", line)) {
      street_ok = false;
    } else if (!line.empty()) {
      lines.push_back(std::move(line));
    }
  }

  if (name_ok && name.empty() && company_ok && !company.empty()) {
    name = company;
    s.note(Kind::kChanged, "no name: the company's name is used");
  }
  if (name_ok && name.empty()) s.note(Kind::kRefused, "no name");
  if (street_ok && lines.empty()) s.note(Kind::kRefused, "no street");
  if (city_ok && city.empty()) s.note(Kind::kRefused, "no city");
  if (state_ok && state.empty()) s.note(Kind::kRefused, "no state");
  if (zip_ok && zip.empty()) s.note(Kind::kRefused, "no ZIP");

  std::string street = lines.empty() ? std::string() : lines.front();
  s.fit(street, Rec::R_STREET, "Street");
  const size_t street_width = static_cast<size_t>(rec.field_def(Rec::R_STREET).width);
  for (size_t i = 1; i < lines.size(); ++i) {
    if (street.size() + 2 + lines[i].size() <= street_width) {
      street += ", " + lines[i];
    } else {
      s.note(Kind::kChanged, "street line " + quoted_text(lines[i]) + " left out: no room");
    }
  }

  if (state.size() > 2) {
    const std::string_view code = state_code(state);
    if (!code.empty()) state = code;
  }

  if (zip_ok && !zip.empty() && !(all_digits(zip) && zip.size() == 5)) {
    std::string digits;
    for (char ch : zip)
      if (ch != '-' && ch != ' ') digits += ch;
    const bool plus4 = all_digits(digits) && digits.size() == 9 &&
                       (zip.size() == 9 || (zip.size() == 10 && (zip[5] == '-' || zip[5] == ' ')));
    if (plus4) {
      s.note(Kind::kChanged, "ZIP+4 " + quoted_text(zip) + " kept as " + digits.substr(0, 5));
      zip = digits.substr(0, 5);
    } else {
      s.note(Kind::kRefused, "ZIP " + quoted_text(zip) + " is not a 5-digit ZIP code");
    }
  }

  uint64_t phone_number = 0;
  if (phone_ok && !phone.empty()) {
    std::string digits;
    for (char ch : phone)
      if (ch >= '0' && ch <= '9') digits += ch;
    if (digits.size() == 11 && digits[0] == '1') digits.erase(0, 1);
    if (digits.size() == 10) {
      phone_number = std::stoull(digits);
    } else {
      s.note(Kind::kChanged, "phone " + quoted_text(phone) + " is not a 10-digit number: left out");
    }
  }

  s.fit(name, Rec::R_NAME, "Name");
  s.fit(company, Rec::R_COMPANY, "Company");
  s.fit(dept, Rec::R_DEPT, "Department");
  s.fit(city, Rec::R_CITY, "City");
  s.fit(state, Rec::R_STATE, "State");
  if (s.refused()) return false;

  rec.set(Rec::R_NAME, name);
  rec.set(Rec::R_PHONE, pattern_text(rec.field_def(Rec::R_PHONE).picture, phone_number));
  rec.set(Rec::R_COMPANY, company);
  rec.set(Rec::R_DEPT, dept);
  rec.set(Rec::R_STREET, street);
  rec.set(Rec::R_CITY, city);
  rec.set(Rec::R_STATE, state);
  rec.set(Rec::R_ZIP, zip);
  return true;
}

}  // namespace parcelo::recipients
