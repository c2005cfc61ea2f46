/*
 * Describes the data files as tables of fixed-width fields and gives access to one record's bytes
 * through them. A Record points to a FileDef and finds a field by its index in that table, so all
 * reads and writes go through the same offsets. Text is stored blank-padded, patterns keep their
 * punctuation in the record, and byte fields are zero when cleared. Separate helpers convert
 * patterns to numbers and dates to day counts, with 0 standing for no valid date.
 */
#include "records/layout.h"

#include <algorithm>
#include <cstring>

#include "records/text.h"

namespace parcelo {
namespace {

// A field number is an index into this array, so rows cannot be reordered without the Fed numbers.
// Each offset is the previous offset plus the previous width: 11 + 25 = 36 for the phone.
constexpr FieldDef kFedFields[] = {
    {"FED:ACCOUNT", "account", 0, 11, FieldType::kPattern, "####-####-#"},
    {"FED:F_NAME", "f_name", 11, 25, FieldType::kString, ""},
    {"FED:F_PHONE", "f_phone", 36, 12, FieldType::kPattern, "### ###-####"},
    {"FED:F_COMPANY", "f_company", 48, 30, FieldType::kString, ""},
    {"FED:F_DEPT", "f_dept", 78, 5, FieldType::kString, ""},
    {"FED:F_STREET", "f_street", 83, 30, FieldType::kString, ""},
    {"FED:F_CITY", "f_city", 113, 15, FieldType::kString, ""},
    {"FED:F_STATE", "f_state", 128, 2, FieldType::kString, ""},
    {"FED:F_ZIP", "f_zip", 130, 5, FieldType::kString, ""},
};

constexpr FieldDef kExpFields[] = {
    {"EXP:ACCOUNT", "account", 0, 12, FieldType::kPattern, "X###-###-###"},
    {"EXP:F_NAME", "f_name", 12, 26, FieldType::kString, ""},
    {"EXP:F_COMPANY", "f_company", 38, 30, FieldType::kString, ""},
    {"EXP:F_STREET", "f_street", 68, 30, FieldType::kString, ""},
    {"EXP:F_CITY", "f_city", 98, 15, FieldType::kString, ""},
    {"EXP:F_STATE", "f_state", 113, 2, FieldType::kString, ""},
    {"EXP:F_ZIP", "f_zip", 115, 10, FieldType::kString, ""},
};

// Widths here also limit what a label can show; R_STREET, for example, holds 31 characters and
// both label layouts print all 31.
constexpr FieldDef kRecFields[] = {
    {"REC:R_NAME", "r_name", 0, 18, FieldType::kString, ""},
    {"REC:R_PHONE", "r_phone", 18, 12, FieldType::kPattern, "### ###-####"},
    {"REC:R_COMPANY", "r_company", 30, 25, FieldType::kString, ""},
    {"REC:R_DEPT", "r_dept", 55, 5, FieldType::kString, ""},
    {"REC:R_STREET", "r_street", 60, 31, FieldType::kString, ""},
    {"REC:R_CITY", "r_city", 91, 15, FieldType::kString, ""},
    {"REC:R_STATE", "r_state", 106, 2, FieldType::kString, ""},
    {"REC:R_ZIP", "r_zip", 108, 5, FieldType::kString, ""},
};

// The two sender options are 3 wide, just enough for "Yes".
constexpr FieldDef kCtlFields[] = {
    {"CTL:PRN_10CPI", "prn_10cpi", 0, 10, FieldType::kString, ""},
    {"CTL:PRN_UNCOMP", "prn_uncomp", 10, 10, FieldType::kString, ""},
    {"CTL:LABEL_DATE", "label_date", 20, 8, FieldType::kDateText, ""},
    {"CTL:FED_SENDER", "fed_sender", 28, 3, FieldType::kString, ""},
    {"CTL:EXP_SENDER", "exp_sender", 31, 3, FieldType::kString, ""},
    {"CTL:DEVICE", "device", 34, 4, FieldType::kString, ""},
    {"CTL:SAVE_ONETIME", "save_onetime", 38, 3, FieldType::kString, ""},
};

constexpr FieldDef kColorFields[] = {
    {"COLOR_PALT", "color_palt", 0, 32, FieldType::kBytes, ""},
};

// One printed label: when ("2026-12-21 09:30:05", local time, so that the
// key orders the log by time), by whom, for which carrier, the sender and
// recipient records as they went into the label, where it went and how,
// and its bytes exactly as written (LENGTH of them; the rest are zeros).
constexpr FieldDef kLogFields[] = {
    {"LOG:WHEN", "l_when", 0, 19, FieldType::kString, ""},
    {"LOG:STATION", "l_station", 19, 40, FieldType::kString, ""},
    {"LOG:CARRIER", "l_carrier", 59, 3, FieldType::kString, ""},
    {"LOG:SENDER", "l_sender", 62, 135, FieldType::kString, ""},
    {"LOG:RECIPIENT", "l_recipient", 197, 113, FieldType::kString, ""},
    {"LOG:DEVICE", "l_device", 310, 30, FieldType::kString, ""},
    {"LOG:OUTCOME", "l_outcome", 340, 60, FieldType::kString, ""},
    {"LOG:ONE_TIME", "l_one_time", 400, 1, FieldType::kString, ""},
    {"LOG:REPRINT_OF", "l_reprint_of", 401, 10, FieldType::kPattern, "##########"},
    {"LOG:LENGTH", "l_length", 411, 5, FieldType::kPattern, "#####"},
    {"LOG:BYTES", "l_bytes", 416, 1024, FieldType::kBytes, ""},
};

// The record size has to equal the end of the last field, here 130 + 5 = 135. Record allocates
// exactly this many bytes and writes by offset, so a field reaching further would land outside its
// buffer.
const FileDef kFedFrom{"FED_FROM.DAT",
                       "Fed_from",
                       "FED",
                       135,
                       kFedFields,
                       KeyDef{"FED:BY_F_NAME", "by_f_name", Fed::F_NAME, true},
                       true};
const FileDef kFedMail{"FED_MAIL.DAT",
                       "Fed_mail",
                       "EXP",
                       125,
                       kExpFields,
                       KeyDef{"EXP:BY_F_NAME", "by_f_name", Exp::F_NAME, true},
                       true};
const FileDef kFedTo{"FED_TO.DAT", "Fed_to",
                     "REC",        113,
                     kRecFields,   KeyDef{"REC:R_NAME_KEY", "r_name_key", Rec::R_NAME, false},
                     true,         true};
const FileDef kFedCtl{"FED_CTL.DAT", "Fed_ctl",
                      "CTL",         41,
                      kCtlFields,    KeyDef{"CTL:DATE_KEY", "date_key", Ctl::LABEL_DATE, false},
                      false};
// There is no key, so code that handles every FileDef has to allow for an empty optional.
const FileDef kColor{"COLOR.DAT", "", "", 32, kColorFields, std::nullopt, true};
// The size is 416 + 1024 = 1440. The sender field is 135 wide to fit the larger of the two sender
// records; the Express Mail one needs only 125.
const FileDef kLabelLog{"LABELS.DAT", "Labels",
                        "LOG",        1440,
                        kLogFields,   KeyDef{"LOG:WHEN_KEY", "when_key", Log::WHEN, false},
                        true,         true};

// Days before each month in a common year; day_number adds the leap day for months after February.
constexpr int kDaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

bool leap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}
// The month must be 1 to 12, as it indexes the table directly; day_number checks it before
// calling.
int month_days(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}
// Days from 1 January 1801 to 1 January of `y`.
int32_t days_to_year(int y) {
  int n = y - 1801;
  int32_t d = n * 365;
  // Counts the multiples of div from 1801 to y - 1. For 2001 that gives 50 fourth years, 2
  // centuries and 1 fourth century, so 200 * 365 + 50 - 2 + 1 = 73049 days.
  auto count = [&](int div) { return (y - 1) / div - 1800 / div; };
  d += count(4) - count(100) + count(400);
  return d;
}

}  // namespace

// Records and carriers keep pointers or references to these objects, so the accessors return the
// one static instance and not a copy.
const FileDef& fed_from_file() {
  return kFedFrom;
}
const FileDef& fed_mail_file() {
  return kFedMail;
}
const FileDef& fed_to_file() {
  return kFedTo;
}
const FileDef& fed_ctl_file() {
  return kFedCtl;
}
const FileDef& color_file() {
  return kColor;
}
const FileDef& label_log_file() {
  return kLabelLog;
}

// Only the pointer to def is kept, so the definition must outlive the record.
Record::Record(const FileDef& def) : def_(&def), bytes_(def.record_size, ' ') {
  clear();
}

// Returns the full width, padding included; use trimmed() where trailing blanks matter.
std::string Record::get(int field) const {
  const FieldDef& f = def_->fields[field];
  return std::string(reinterpret_cast<const char*>(bytes_.data()) + f.offset, f.width);
}

// Longer values are cut to the field width and shorter ones padded with blanks, whatever the field
// type. A byte field that needs trailing zeros must therefore be given them in the value.
void Record::set(int field, std::string_view value) {
  const FieldDef& f = def_->fields[field];
  size_t n = std::min<size_t>(value.size(), f.width);
  std::memcpy(bytes_.data() + f.offset, value.data(), n);
  std::memset(bytes_.data() + f.offset + n, ' ', f.width - n);
}

std::string Record::trimmed(int field) const {
  return std::string(trimmed_view(field));
}

// The view points into the record, so it follows later changes and must not outlive it. Leading
// blanks stay, and an all-blank field gives an empty view.
std::string_view Record::trimmed_view(int field) const {
  const FieldDef& f = def_->fields[field];
  std::string_view v(reinterpret_cast<const char*>(bytes_.data()) + f.offset, f.width);
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  return v;
}

// An empty record is not all blanks: a phone becomes "000 000-0000" and byte fields become zeros,
// while text and dates are blank.
void Record::clear() {
  for (int i = 0; i < static_cast<int>(def_->fields.size()); ++i) {
    const FieldDef& f = def_->fields[i];
    switch (f.type) {
      case FieldType::kPattern: {
        // pattern_text(picture, 0) in place: every digit position '0'.
        uint8_t* p = bytes_.data() + f.offset;
        const size_t n = std::min<size_t>(f.picture.size(), f.width);
        for (size_t k = 0; k < n; ++k) p[k] = f.picture[k] == '#' ? '0' : f.picture[k];
        std::memset(p + n, ' ', f.width - n);
        break;
      }
      case FieldType::kBytes:
        std::memset(bytes_.data() + f.offset, 0, f.width);
        break;
      default:
        set(i, "");
    }
  }
}

// Ignores field types: with every byte at its minimum, no record sorts below this one in an
// unsigned byte comparison. clear_high() is the matching upper bound.
void Record::clear_low() {
  std::fill(bytes_.begin(), bytes_.end(), 0x00);
}
void Record::clear_high() {
  std::fill(bytes_.begin(), bytes_.end(), 0xFF);
}

std::string Record::image() const {
  return std::string(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
}

// A short image replaces only the leading bytes and leaves the rest as they were; excess bytes are
// dropped.
void Record::set_image(std::string_view image) {
  size_t n = std::min(image.size(), bytes_.size());
  std::memcpy(bytes_.data(), image.data(), n);
}

// Fills digit positions from the right, so the number is zero-padded and digits that do not fit
// are lost on the left. "####-####-#" with 123456789 gives "1234-5678-9".
std::string pattern_text(std::string_view picture, uint64_t number) {
  std::string out(picture);
  for (size_t i = out.size(); i-- > 0;) {
    if (out[i] != '#') continue;
    out[i] = static_cast<char>('0' + number % 10);
    number /= 10;
  }
  return out;
}

// Reads digits by position, skipping the picture's punctuation and counting a non-digit as 0. The
// phone "503 555-0142" becomes 5035550142, which is too large for 32 bits.
uint64_t pattern_number(std::string_view picture, std::string_view text) {
  uint64_t n = 0;
  for (size_t i = 0; i < picture.size() && i < text.size(); ++i) {
    if (picture[i] != '#') continue;
    char c = text[i];
    n = n * 10 + (c >= '0' && c <= '9' ? c - '0' : 0);
  }
  return n;
}

// Day 1 is 1 January 1801, which leaves 0 free to mean an invalid date.
int32_t day_number(int year, int month, int day) {
  if (year < 1801 || year > 2099 || month < 1 || month > 12) return 0;
  if (day < 1 || day > month_days(year, month)) return 0;
  int32_t d = days_to_year(year) + kDaysBefore[month - 1] + (month > 2 && leap(year) ? 1 : 0);
  return d + day;
}

std::optional<CivilDate> civil_date(int32_t n) {
  if (n < 1 || n > day_number(2099, 12, 31)) return std::nullopt;
  // Dividing by 366 treats every year as a leap year, so the guess is never too late and the loop
  // only moves forward. Day 366 starts at 1801, then advances to 1802 because 1801 has only 365
  // days, leaving day 1.
  int y = 1801 + (n - 1) / 366;
  while (days_to_year(y + 1) < n) ++y;
  int32_t rest = n - days_to_year(y);
  // Whole months are taken off until the rest fits: day 60 is 29 February in a leap year and 1
  // March otherwise.
  int m = 1;
  while (rest > month_days(y, m)) rest -= month_days(y, m++);
  return CivilDate{y, m, static_cast<int>(rest)};
}

// The result has 8 characters in either case, with a blank before a one-digit month but a zero
// before a one-digit day, as in " 2/03/26".
std::string date_text(int32_t n) {
  auto c = civil_date(n);
  if (!c) return "  /  /  ";
  auto digit = [](int v) { return static_cast<char>('0' + v); };
  int y = c->year % 100;
  return {c->month < 10 ? ' ' : '1',
          digit(c->month % 10),
          '/',
          digit(c->day / 10),
          digit(c->day % 10),
          '/',
          digit(y / 10),
          digit(y % 10)};
}

int32_t date_from_text(std::string_view t) {
  if (t.size() < 8) return 0;
  // A blank tens place counts as zero, which accepts the months date_text writes. Failure is -1
  // because 0 is a valid year pair; a blank date fails on its second character and ends as 0.
  auto two = [&](size_t i) -> int {
    char a = t[i], b = t[i + 1];
    if (a == ' ') a = '0';
    if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
    return (a - '0') * 10 + (b - '0');
  };
  int m = two(0), d = two(3), y = two(6);
  if (m < 0 || d < 0 || y < 0) return 0;
  return day_number(1900 + y, m, d);
}

}  // namespace parcelo
