// The carriers the program prints labels for, each described once: its
// sender file and sender form, its label layout, the option that shows its
// sender on the label, its one-time label form, its menu items and its help
// windows. Every place that differs by carrier reads this description, so a
// new carrier is one more entry in carriers() and its tables; the shared
// files, the menus' frames and the options window stay as they are.
//
// The description is data only, beneath every layer that reads it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "records/layout.h"

namespace parcelo {

// --- Label layouts ---
//
// A label body is a fixed block of print lines, each line blanks of a fixed
// length into which values are placed at fixed columns, followed by its line
// end.

// Where a placed value comes from.
enum class LabelSource {
  kCtl,        // a field of CTL:RECORD
  kSender,     // a field of the carrier's sender buffer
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

// --- Screens ---

// A text at a window-relative row and column.
struct PlacedText {
  int row, col;
  std::string_view text;
};

// One entry field of a sender form; the row is 4 + its place in the list.
struct SenderField {
  std::string_view label;
  int field;  // of the sender record
  int width;
  std::string_view pattern;  // empty: text
  std::string_view help;
  bool left_justify = true;  // else the field keeps its typed position
  bool required = false;
};

// The sender form: the standard sender window with these texts and fields.
struct SenderForm {
  PlacedText title;
  std::span<const SenderField> fields;
  int last_col;           // column of the last field and the delete field
  std::string_view help;  // the window's help
};

// What the one-time label form shows of the carrier: "One time " and the
// carrier's words on the title row, and its help.
struct OneTimeForm {
  int title_col;
  PlacedText carrier;
  std::string_view help;
};

// The carrier's line of the options form: two prompt lines, the Yes/No
// answer of `LabelLayout::sender_option` beside the second.
struct SenderOptionPrompt {
  PlacedText first, second;
};

// Items of the pull-downs: "Edit Lists" edits the sender; "Print Labels"
// prints from the recipient list or for one typed recipient. Texts as shown,
// without the padding to the window's width.
struct CarrierMenu {
  std::string_view edit_sender;
  std::string_view print_from_list;
  std::string_view print_one_time;
};

// The recipient list when it prints the carrier's labels.
struct CarrierList {
  std::string_view title;  // centred in the list's title row
  std::string_view help;
};

struct Carrier {
  std::string_view name;  // as people call it: "Federal Express"
  const FileDef& sender_file;
  SenderForm sender_form;
  LabelLayout label;
  SenderOptionPrompt option;
  OneTimeForm one_time;
  CarrierMenu menu;
  CarrierList list;
  // The sender parcelo-setup --demo writes: field texts in layout order.
  std::span<const std::string_view> demo_sender;
};

// Every carrier, in the order of the menus, the files' opening and the
// options form.
std::span<const Carrier* const> carriers();

const Carrier& federal_express();  // FED_FROM.DAT, the airbill: 386 bytes, 13 line feeds
const Carrier& express_mail();     // FED_MAIL.DAT, the label: 428 bytes, 18 line feeds

}  // namespace parcelo
