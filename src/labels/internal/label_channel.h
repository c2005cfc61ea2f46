// The label output channel: LabelChannel writes label bodies to the device
// named in the options with the form rules of the preprinted forms: page
// start, form break, page end padded with line feeds to the form length,
// and the fall-back to the system's standard printer.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "forms/devices.h"

namespace parcelo {

struct Program;
struct LabelLayout;
class DataFile;

// The outputs of one label run (one call of a label procedure). The system's
// standard printer, once reached, stays open until finish() so that a run
// is one spooler job however many channels it opens. The first failure to
// deliver is kept for the user. A run ends with finish(); one that an
// exception leaves hands its job over all the same (the labels written so
// far are whole forms).
class LabelRun {
 public:
  // `before_device` runs before each call that may keep us waiting on a
  // device (the program ends its data files' read transactions there).
  explicit LabelRun(Devices& devices, std::function<void()> before_device = {})
      : devices_(devices), before_device_(std::move(before_device)) {}
  ~LabelRun() { finish(); }
  LabelRun(const LabelRun&) = delete;
  LabelRun& operator=(const LabelRun&) = delete;

  Devices& devices() { return devices_; }
  void before_device() {
    if (before_device_) before_device_();
  }
  // The standard printer, opened on first use; nullptr when it is not
  // available (the reason is kept as the run's failure).
  OutputDevice* standard_printer();
  // Hands the standard printer's job over, if one was started.
  void finish();
  // Remembers why a label did not get out; only the first reason is kept.
  void fail(std::string_view reason);
  // "LABEL NOT PRINTED: <reason>"; empty when everything was delivered.
  const std::string& failure() const { return failure_; }
  // Every byte the run's channels meant to write, in order, whether or not
  // a device took it: the label log keeps each label's share of them.
  const std::string& written() const { return written_; }
  void note_written(std::string_view bytes) { written_ += bytes; }

 private:
  Devices& devices_;
  std::function<void()> before_device_;
  std::unique_ptr<OutputDevice> printer_;
  bool printer_tried_ = false;
  std::string failure_;
  std::string written_;
};

// One output channel. Closed until open(); closing writes the page end and
// releases the device (the standard printer stays with the run). A channel
// still open when it goes is closed, so that the form is fed out.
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

// The printing flow of every carrier's label printer: the first pass that
// empties the device, one body per record of `sender_file` in key order,
// the abort check with Ctrl-Esc and REPORT_DEVICE restored. A label that
// could not be delivered is told at the end with the notice, which never
// ends the program. The sender records are read into the file's buffer.
// Every body written is logged once the run's outcome is known.
struct Carrier;
void print_labels(Program& p, const Carrier& carrier, bool one_time);

}  // namespace parcelo
