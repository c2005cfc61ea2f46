#include "labels/label_channel.h"

#include <algorithm>

namespace parcelo {
namespace {

using S = LabelSource;
using R = LabelRule;

// Federal Express airbill: the form's lines 1, 5, 7, 9, 11 and 13.
constexpr LabelLine kFedLines[] = {
    {1, 21, "\n\n\n\n\r"}, {5, 33, "\n\n\r"},  {7, 80, "\n\n\r"},
    {9, 80, "\n\n\r"},     {11, 77, "\n\n\r"}, {13, 75, "\r\n\r"},
};

constexpr LabelValue kFedValues[] = {
    {1, 1, 10, S::kCtl, Ctl::PRN_10CPI},
    {1, 12, 10, S::kCtl, Ctl::PRN_UNCOMP},
    {5, 6, 11, S::kSender, Fed::ACCOUNT, R::kSenderShown},
    {5, 26, 8, S::kPrintDate, 0},
    {7, 6, 25, S::kSender, Fed::F_NAME},
    {7, 32, 12, S::kSender, Fed::F_PHONE, R::kPhone},
    {7, 47, 18, S::kRecipient, Rec::R_NAME},
    {7, 69, 12, S::kRecipient, Rec::R_PHONE, R::kPhone},
    {9, 6, 30, S::kSender, Fed::F_COMPANY, R::kSenderShown},
    {9, 37, 5, S::kSender, Fed::F_DEPT, R::kSenderShown},
    {9, 47, 25, S::kRecipient, Rec::R_COMPANY},
    {9, 76, 5, S::kRecipient, Rec::R_DEPT},
    {11, 6, 30, S::kSender, Fed::F_STREET, R::kSenderShown},
    {11, 47, 31, S::kRecipient, Rec::R_STREET},
    {13, 6, 15, S::kSender, Fed::F_CITY, R::kSenderShown},
    {13, 27, 2, S::kSender, Fed::F_STATE, R::kSenderShown},
    {13, 33, 5, S::kSender, Fed::F_ZIP, R::kSenderShown},
    {13, 47, 15, S::kRecipient, Rec::R_CITY},
    {13, 66, 2, S::kRecipient, Rec::R_STATE},
    {13, 71, 5, S::kRecipient, Rec::R_ZIP},
};

// Express Mail label: line 1, then the form's lines 13 to 18. No date, no
// sender phone, no departments.
constexpr LabelLine kExpLines[] = {
    {1, 21, "\n\n\n\n\n\n\n\n\n\n\n\n\r"},
    {13, 28, "\n\r"},
    {14, 41, "\n\r"},
    {15, 80, "\n\r"},
    {16, 74, "\n\r"},
    {17, 80, "\n\r"},
    {18, 78, "\r\n\r"},
};

constexpr LabelValue kExpValues[] = {
    {1, 1, 10, S::kCtl, Ctl::PRN_10CPI},
    {1, 12, 10, S::kCtl, Ctl::PRN_UNCOMP},
    {13, 17, 12, S::kSender, Exp::ACCOUNT, R::kSenderShown},
    {14, 16, 26, S::kSender, Exp::F_NAME},
    {15, 12, 30, S::kSender, Exp::F_COMPANY, R::kSenderShown},
    {15, 50, 18, S::kRecipient, Rec::R_NAME},
    {15, 69, 12, S::kRecipient, Rec::R_PHONE, R::kPhone},
    {16, 12, 30, S::kSender, Exp::F_STREET, R::kSenderShown},
    {16, 50, 25, S::kRecipient, Rec::R_COMPANY},
    {17, 12, 15, S::kSender, Exp::F_CITY, R::kSenderShown},
    {17, 29, 2, S::kSender, Exp::F_STATE, R::kSenderShown},
    {17, 32, 10, S::kSender, Exp::F_ZIP, R::kSenderShown},
    {17, 50, 31, S::kRecipient, Rec::R_STREET},
    {18, 50, 15, S::kRecipient, Rec::R_CITY},
    {18, 69, 2, S::kRecipient, Rec::R_STATE},
    {18, 74, 5, S::kRecipient, Rec::R_ZIP},
};

const LabelLayout kFedLayout{kFedLines, kFedValues, 33, Ctl::FED_SENDER};
const LabelLayout kExpLayout{kExpLines, kExpValues, 25, Ctl::EXP_SENDER};

constexpr std::string_view kNoPhone = "000 000-0000";
constexpr std::string_view kNotPrinted = "LABEL NOT PRINTED: ";

std::string fit(std::string s, int width) {
  s.resize(static_cast<size_t>(width), ' ');
  return s;
}

std::string_view trim_right(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::string_view trim_left(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

// An address value as printed: a control character (a file made with
// another tool may hold one) would move the paper or command the printer,
// so it is printed as a blank.
std::string printable(std::string s) {
  for (char& c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = ' ';
  }
  return s;
}

// DOS's name for the standard printer.
bool is_prn(std::string_view name) {
  return name.size() == 3 && (name[0] | 0x20) == 'p' && (name[1] | 0x20) == 'r' &&
         (name[2] | 0x20) == 'n';
}

}  // namespace

const LabelLayout& fed_label_layout() {
  return kFedLayout;
}
const LabelLayout& exp_label_layout() {
  return kExpLayout;
}

int body_size(const LabelLayout& layout) {
  int n = 0;
  for (const LabelLine& l : layout.lines) n += l.length + static_cast<int>(l.end.size());
  return n;
}

int body_line_feeds(const LabelLayout& layout) {
  int n = 0;
  for (const LabelLine& l : layout.lines)
    n += static_cast<int>(std::count(l.end.begin(), l.end.end(), '\n'));
  return n;
}

bool option_is_yes(const Record& ctl, int field) {
  return ctl.get(field) == fit("Yes", ctl.field_def(field).width);
}

std::string label_body(const LabelLayout& layout, const Record& ctl, const Record& sender,
                       const Record& recipient, int32_t print_date) {
  const bool shown = option_is_yes(ctl, layout.sender_option);
  std::string body;
  body.reserve(static_cast<size_t>(body_size(layout)));
  for (const LabelLine& line : layout.lines) {
    std::string text(static_cast<size_t>(line.length), ' ');
    for (const LabelValue& v : layout.values) {
      if (v.line != line.number) continue;
      std::string value;
      switch (v.source) {
        case S::kCtl:
          value = ctl.get(v.field);
          break;
        case S::kSender:
          value = printable(sender.get(v.field));
          break;
        case S::kRecipient:
          value = printable(recipient.get(v.field));
          break;
        case S::kPrintDate:
          value = date_text(print_date);
          break;
      }
      if ((v.rule == R::kSenderShown && !shown) || (v.rule == R::kPhone && value == kNoPhone)) {
        value.clear();
      }
      value = fit(std::move(value), v.width);
      const size_t at = static_cast<size_t>(v.col - 1);
      if (at < text.size()) text.replace(at, std::min(value.size(), text.size() - at), value, 0);
    }
    body += text;
    body += line.end;
  }
  return body;
}

// --- LabelRun ---

OutputDevice* LabelRun::standard_printer() {
  if (!printer_tried_) {
    printer_tried_ = true;
    std::string error;
    printer_ = devices_.standard_printer(error);
    if (!printer_) fail(error.empty() ? "PRINTER NOT AVAILABLE" : error);
  }
  return printer_.get();
}

void LabelRun::finish() {
  if (!printer_) return;
  std::string error;
  if (!printer_->finish(error)) fail(error.empty() ? "PRINTER REFUSED THE JOB" : error);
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

LabelChannel::~LabelChannel() = default;

void LabelChannel::open(std::string_view device_name) {
  if (open_) return;
  name_ = std::string(device_name);
  line_count_ = 0;
  std::string_view name = trim_right(device_name);
  std::string error;
  bool opened = false;
  if (!name.empty() && name.front() == '+') {
    name = trim_left(name.substr(1));
    if (is_prn(name)) {
      out_ = run_.standard_printer();
      opened = true;
    } else {
      own_ = run_.devices().open(name, true, error);
      opened = own_ != nullptr;
    }
  }
  if (!opened) {
    if (!is_prn(name)) own_ = run_.devices().open(name, false, error);
    // Not reported: the standard printer takes the label instead.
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
  if (form_length_ != 0 && line_count_ + line_feeds > form_length_) {
    if (line_count_ <= form_length_) page_end();
    if (!page_start_.empty()) write(page_start_);
    line_count_ = 0;
  }
  if (write(body)) line_count_ += line_feeds;
}

void LabelChannel::print_text(std::string_view text) {
  if (!open_) open(name_);
  write(text);
}

void LabelChannel::close() {
  if (!open_) return;
  page_end();
  if (own_) {
    std::string error;
    if (!own_->finish(error)) run_.fail(error.empty() ? "DEVICE FAILED" : error);
    own_.reset();
  }
  out_ = nullptr;
  open_ = false;
}

bool LabelChannel::write(std::string_view bytes) {
  // Without any output the reason is already with the run.
  if (!out_) return false;
  if (out_->write(bytes)) return true;
  run_.fail("WRITE TO PRINTER FAILED");
  return false;
}

void LabelChannel::page_end() {
  // A channel without page-end text has no forms to finish.
  if (page_end_.empty()) return;
  int n = 0;
  if (form_length_ != 0 && line_count_ <= form_length_) n = form_length_ - line_count_;
  std::string bytes = "\r";
  bytes.append(static_cast<size_t>(n), '\n');
  bytes += page_end_;
  write(bytes);
  line_count_ += n;
}

}  // namespace parcelo
