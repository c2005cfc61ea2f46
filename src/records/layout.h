// Record layouts of the data files and the field types they use.
//
// A record buffer is the fixed run of code page 437 bytes that one record of
// a file holds; forms, lists and labels address its fields by number
// (`Rec::R_NAME` ...). The record file services store and index the
// records; these tables bind every procedure that reads or writes them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parcelo {

enum class FieldType {
  kString,    // STRING(n): blank padded on the right
  kPattern,   // PATTERN(n, picture): always the formatted text of a number
  kDateText,  // DATE TEXT(8): "mm/dd/yy", blank in place of the month's leading zero
  kBytes,     // raw bytes (COLOR.DAT's table)
};

struct FieldDef {
  std::string_view name;    // as the program names it, with prefix: "REC:R_NAME"
  std::string_view column;  // SQLite column: lower case, no prefix: "r_name"
  int offset;
  int width;
  FieldType type;
  std::string_view picture;  // pattern fields only: "### ###-####"
};

struct KeyDef {
  std::string_view name;   // "REC:R_NAME_KEY"
  std::string_view index;  // SQLite index name: "r_name_key"
  int field;               // the one component, a field number of the file
  bool unique;
};

struct FileDef {
  std::string_view dos_name;  // "FED_TO.DAT"
  std::string_view label;     // start-up label "Fed_to"; empty for COLOR.DAT
  std::string_view prefix;    // "REC"; empty for COLOR.DAT
  int record_size;
  std::span<const FieldDef> fields;
  std::optional<KeyDef> key;
  bool creatable;
  // Holds any number of records (the recipients, the label log), numbered
  // from a counter so that stations adding at once never meet on a number.
  // The others hold one, addressed as record 1.
  bool many = false;
};

// Field numbers per file, in layout order.
namespace Fed {
enum : int { ACCOUNT, F_NAME, F_PHONE, F_COMPANY, F_DEPT, F_STREET, F_CITY, F_STATE, F_ZIP };
}
namespace Exp {
enum : int { ACCOUNT, F_NAME, F_COMPANY, F_STREET, F_CITY, F_STATE, F_ZIP };
}
namespace Rec {
enum : int { R_NAME, R_PHONE, R_COMPANY, R_DEPT, R_STREET, R_CITY, R_STATE, R_ZIP };
}
namespace Ctl {
enum : int { PRN_10CPI, PRN_UNCOMP, LABEL_DATE, FED_SENDER, EXP_SENDER, DEVICE, SAVE_ONETIME };
}
namespace Color {
enum : int { COLOR_PALT };
}
namespace Log {
enum : int {
  WHEN,
  STATION,
  CARRIER,
  SENDER,
  RECIPIENT,
  DEVICE,
  OUTCOME,
  ONE_TIME,
  REPRINT_OF,
  LENGTH,
  BYTES
};
}

const FileDef& fed_from_file();   // FED_FROM.DAT, prefix FED, 135 bytes
const FileDef& fed_mail_file();   // FED_MAIL.DAT, prefix EXP, 125 bytes
const FileDef& fed_to_file();     // FED_TO.DAT, prefix REC, 113 bytes
const FileDef& fed_ctl_file();    // FED_CTL.DAT, prefix CTL, 41 bytes
const FileDef& color_file();      // COLOR.DAT, 32 bytes, no key
const FileDef& label_log_file();  // LABELS.DAT, prefix LOG, 1440 bytes, keyed by time

// One record buffer: exactly record_size bytes of code page 437.
class Record {
 public:
  explicit Record(const FileDef& def);

  const FileDef& def() const { return *def_; }
  const FieldDef& field_def(int field) const { return def_->fields[field]; }

  // The field's bytes, exactly its width.
  std::string get(int field) const;
  // Stores `value` cut or blank padded to the field's width, as is.
  void set(int field, std::string_view value);
  // The field's bytes without trailing blanks.
  std::string trimmed(int field) const;
  // The same in the buffer itself, until the buffer changes.
  std::string_view trimmed_view(int field) const;

  // Blank text, zero patterns ("000 000-0000"), blank dates.
  void clear();
  // Lowest (all 0x00) or highest (all 0xFF) values in every byte.
  void clear_low();
  void clear_high();

  std::span<uint8_t> bytes() { return bytes_; }
  std::span<const uint8_t> bytes() const { return bytes_; }
  std::string image() const;  // the whole record as a byte string
  void set_image(std::string_view image);

  bool operator==(const Record& other) const { return bytes_ == other.bytes_; }

 private:
  const FileDef* def_;
  std::vector<uint8_t> bytes_;
};

// --- Field type rules ---

// The number under a pattern picture: every '#' a digit position filled
// right-aligned, leading positions '0', every other character literal.
// pattern_text("### ###-####", 0) == "000 000-0000".
std::string pattern_text(std::string_view picture, uint64_t number);
// The number a pattern text holds (digits in digit positions, others ignored).
uint64_t pattern_number(std::string_view picture, std::string_view text);

// Day numbers: 1 is 1 January 1801. 0 is no date. Valid through 2099.
int32_t day_number(int year, int month, int day);  // 0 when not a valid date in 1801-2099
struct CivilDate {
  int year, month, day;
};
std::optional<CivilDate> civil_date(int32_t day_number);  // nullopt outside 1801-2099

// DATE TEXT(8): "12/25/94", " 3/07/94"; "  /  /  " for no valid date.
std::string date_text(int32_t day_number);
// Reads a DATE TEXT back, the year as 1900 + two digits; 0 when not a date.
int32_t date_from_text(std::string_view text);

}  // namespace parcelo
