/*
 * Sends label text to a named device or file, or to one standard printer shared by the run's
 * channels, and keeps the paper aligned by counting line feeds. Channel output goes through
 * write(), which records the bytes and reports failures to the run. Channels must close before the
 * run finishes, because their out_ may point at its printer and the page end is still to be
 * written.
 */
#include "labels/internal/label_channel.h"

#include "records/text.h"

namespace parcelo {
namespace {

constexpr std::string_view kNotPrinted = "LABEL NOT PRINTED: ";

}  // namespace

// --- LabelRun ---

OutputDevice* LabelRun::standard_printer() {
  if (!printer_tried_) {
    // Set before the attempt, so a printer that failed is not tried again in this run; after
    // finish() the result is null as well, not a second job.
    printer_tried_ = true;
    before_device();
    const Status st = devices_.standard_printer(printer_);
    if (!st.ok() || !printer_) {
      printer_.reset();
      fail(st.ok() || st.text().empty() ? "PRINTER NOT AVAILABLE" : st.text());
    }
  }
  return printer_.get();
}

void LabelRun::finish() {
  if (!printer_) return;
  before_device();
  const Status st = printer_->finish();
  if (!st.ok()) fail(st.text().empty() ? "PRINTER REFUSED THE JOB" : st.text());
  printer_.reset();
}

void LabelRun::fail(std::string_view reason) {
  if (!failure_.empty()) return;
  failure_ = std::string(kNotPrinted) + std::string(reason);
}

// --- LabelChannel ---

LabelChannel::LabelChannel(LabelRun& run, int form_length, std::string_view page_start,
                           std::string_view page_end)
    : run_(run), form_length_(form_length), page_start_(page_start), page_end_(page_end) {}

LabelChannel::~LabelChannel() {
  close();
}

void LabelChannel::open(std::string_view device_name) {
  if (open_) return;
  name_ = std::string(device_name);
  line_count_ = 0;
  std::string name = trim_right(device_name);
  bool opened = false;
  run_.before_device();
  if (!name.empty() && name.front() == '+') {
    name = trim_left(name.substr(1));
    if (names_standard_printer(name)) {
      out_ = run_.standard_printer();
      // Counts as opened even when the printer is missing: the fall-back below would only ask for
      // the same printer.
      opened = true;
    } else {
      // A file that is not there yet is created below.
      opened = run_.devices().open(name, true, own_).ok() && own_;
    }
  }
  if (!opened) {
    // Not reported: the standard printer takes the label instead.
    if (!names_standard_printer(name) && !run_.devices().open(name, false, own_).ok()) own_.reset();
    out_ = own_ ? own_.get() : run_.standard_printer();
  } else if (own_) {
    out_ = own_.get();
  }
  open_ = true;
  if (!page_start_.empty()) write(page_start_);
  line_count_ = 0;
}

void LabelChannel::print_body(std::string_view body, int line_feeds) {
  if (!open_) open(name_);
  // A body that exactly fills the form still fits. With length 25, a first 18-line body brings the
  // count to 18; a second would make 36, so the form ends first.
  if (form_length_ != 0 && line_count_ + line_feeds > form_length_) {
    if (line_count_ <= form_length_) page_end();
    if (!page_start_.empty()) write(page_start_);
    line_count_ = 0;
  }
  // A body whose write failed leaves the count as it was.
  if (write(body)) line_count_ += line_feeds;
}

void LabelChannel::print_text(std::string_view text) {
  if (!open_) open(name_);
  write(text);
}

void LabelChannel::close() {
  if (!open_) return;
  // The page end needs out_, so it comes before the device is finished and released.
  page_end();
  if (own_) {
    run_.before_device();
    const Status st = own_->finish();
    if (!st.ok()) run_.fail(st.text().empty() ? "DEVICE FAILED" : st.text());
    own_.reset();
  }
  out_ = nullptr;
  open_ = false;
}

bool LabelChannel::write(std::string_view bytes) {
  run_.note_written(bytes);
  // Without any output the reason is already with the run.
  if (!out_) return false;
  run_.before_device();
  const Status st = out_->write(bytes);
  if (st.ok()) return true;
  run_.fail(st.text().empty() ? "WRITE TO PRINTER FAILED" : st.text());
  return false;
}

void LabelChannel::page_end() {
  // A channel without page-end text has no forms to finish.
  if (page_end_.empty()) return;
  int n = 0;
  // At count 18 of 25 this feeds 7 lines; a form already overrun gets no padding.
  if (form_length_ != 0 && line_count_ <= form_length_) n = form_length_ - line_count_;
  std::string bytes = "\r";
  bytes.append(static_cast<size_t>(n), '\n');
  bytes += page_end_;
  write(bytes);
  line_count_ += n;
}

}  // namespace parcelo
