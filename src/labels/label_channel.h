// The label output channel and the label layouts.
//
// A label body is a fixed block of print lines: each line is blanks of a
// fixed length into which values are placed at fixed columns, followed by
// its line end. LabelLayout holds that description as tables; label_body()
// fills it from the record buffers. LabelChannel writes bodies to the
// device named in the options with the form rules of the preprinted forms:
// page start, form break, page end padded with line feeds to the form
// length, and the fall-back to the system's standard printer.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "forms/devices.h"
#include "records/layout.h"

namespace parcelo {

struct Program;
class DataFile;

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

const LabelLayout& fed_label_layout();  // Federal Express airbill: 386 bytes, 13 line feeds
const LabelLayout& exp_label_layout();  // Express Mail label: 428 bytes, 18 line feeds

// Bytes and line feeds of one body of `layout`.
int body_size(const LabelLayout& layout);
int body_line_feeds(const LabelLayout& layout);

// Whether a CTL yes/no option reads "Yes" (blank padded to the field width).
bool option_is_yes(const Record& ctl, int field);

// The filled body: every value at exactly its width, blanks elsewhere.
std::string label_body(const LabelLayout& layout, const Record& ctl, const Record& sender,
                       const Record& recipient, int32_t print_date);

// The outputs of one label run (one call of a label procedure). The system's
// standard printer, once reached, stays open until finish() so that a run
// is one spooler job however many channels it opens. The first failure to
// deliver is kept for the user.
class LabelRun {
 public:
  explicit LabelRun(Devices& devices) : devices_(devices) {}
  LabelRun(const LabelRun&) = delete;
  LabelRun& operator=(const LabelRun&) = delete;

  Devices& devices() { return devices_; }
  // The standard printer, opened on first use; nullptr when it is not
  // available (the reason is kept as the run's failure).
  OutputDevice* standard_printer();
  // Hands the standard printer's job over, if one was started.
  void finish();
  // Remembers why a label did not get out; only the first reason is kept.
  void fail(std::string_view reason);
  // "LABEL NOT PRINTED: <reason>" (at most 46 characters); empty when
  // everything was delivered.
  const std::string& failure() const { return failure_; }

 private:
  Devices& devices_;
  std::unique_ptr<OutputDevice> printer_;
  bool printer_tried_ = false;
  std::string failure_;
};

// One output channel. Closed until open(); closing writes the page end and
// releases the device (the standard printer stays with the run).
class LabelChannel {
 public:
  // `page_start` and `page_end` are written at each form's start and end
  // (empty for none); `form_length` 0 means no forms at all.
  LabelChannel(LabelRun& run, int form_length, std::string_view page_start,
               std::string_view page_end);
  ~LabelChannel();
  LabelChannel(const LabelChannel&) = delete;
  LabelChannel& operator=(const LabelChannel&) = delete;

  // Opens the device named `device_name` (trailing blanks ignored): a
  // leading "+" (and blanks after it) appends to an existing file, else the
  // file is created or emptied; when that fails the output goes to the
  // standard printer without a word. "PRN" is the standard printer itself.
  // Writes the page start. Nothing happens when already open.
  void open(std::string_view device_name);
  // Writes one body with `line_feeds` lines, ending the form first when the
  // body would overrun it. Opens again with the last name when closed.
  void print_body(std::string_view body, int line_feeds);
  // Writes a text that moves the paper by no line.
  void print_text(std::string_view text);
  // Page end, then releases the device. Nothing happens when closed.
  void close();

  bool is_open() const { return open_; }
  int line_count() const { return line_count_; }

 private:
  bool write(std::string_view bytes);
  void page_end();

  LabelRun& run_;
  int form_length_;
  std::string page_start_;
  std::string page_end_;
  std::string name_;
  bool open_ = false;
  int line_count_ = 0;
  std::unique_ptr<OutputDevice> own_;  // the opened device or file
  OutputDevice* out_ = nullptr;        // own_, the standard printer or none
};

// The printing flow that both label procedures share: the first pass that
// empties the device, one body per record of `sender_file` in key order,
// the abort check with Ctrl-Esc and REPORT_DEVICE restored. A label that
// could not be delivered is told with the stop prompt at the end. The
// sender records are read into the file's buffer.
void print_labels(Program& p, const LabelLayout& layout, DataFile& sender_file);

}  // namespace parcelo
