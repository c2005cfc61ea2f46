// The label layouts: a label body is a fixed block of print lines, each
// line blanks of a fixed length into which values are placed at fixed
// columns, followed by its line end. LabelLayout holds that description as
// tables; label_body() fills it from the record buffers.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "records/layout.h"

namespace parcelo {

// Where a placed value comes from.
enum class LabelSource {
  kCtl,        // a field of CTL:RECORD
  kSender,     // a field of the sender buffer (FED:RECORD or EXP:RECORD)
  kRecipient,  // a field of REC:RECORD
  kPrintDate,  // PRINT_DATE in the date picture
};

// When a placed value is printed instead of blanks.
enum class LabelRule {
  kAlways,
  kSenderShown,  // only when the layout's sender option is "Yes"
  kPhone,        // blank when it reads "000 000-0000" (never entered)
};

struct LabelLine {
  int number;            // print line, counted from 1 where the body starts
  int length;            // characters, blanks where no value is placed
  std::string_view end;  // line feeds and carriage returns written after it
};

struct LabelValue {
  int line;  // a LabelLine::number
  int col;   // from 1 at the left margin
  int width;
  LabelSource source;
  int field;  // field number in the source record (unused for kPrintDate)
  LabelRule rule = LabelRule::kAlways;
};

struct LabelLayout {
  std::span<const LabelLine> lines;
  std::span<const LabelValue> values;
  int form_length;    // lines per preprinted form
  int sender_option;  // the CTL field that shows the sender details
};

// The two layouts, each kept with its printer (fed_label.cpp, exp_label.cpp).
const LabelLayout& fed_label_layout();  // Federal Express airbill: 386 bytes, 13 line feeds
const LabelLayout& exp_label_layout();  // Express Mail label: 428 bytes, 18 line feeds

// Bytes and line feeds of one body of `layout`.
int body_size(const LabelLayout& layout);
int body_line_feeds(const LabelLayout& layout);

// Whether a CTL yes/no option reads "Yes" (blank padded to the field width).
bool option_is_yes(const Record& ctl, int field);

// The filled body: every value at exactly its width (cut where its line
// ends), blanks elsewhere; every line at its length.
// Control characters (0-31, 127) of sender and recipient values are
// printed as blanks; the printer codes of the options go out as stored.
std::string label_body(const LabelLayout& layout, const Record& ctl, const Record& sender,
                       const Record& recipient, int32_t print_date);

}  // namespace parcelo
