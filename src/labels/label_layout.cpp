#include "labels/internal/label_layout.h"

#include <algorithm>

#include "records/text.h"

namespace parcelo {
namespace {

using S = LabelSource;
using R = LabelRule;

constexpr std::string_view kNoPhone = "000 000-0000";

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

}  // namespace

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
  return reads_as(ctl.get(field), "Yes");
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
      // Cut at the line's end: a longer line would move the paper off the form.
      if (at >= text.size()) continue;
      const size_t n = std::min(value.size(), text.size() - at);
      text.replace(at, n, value, 0, n);
    }
    body += text;
    body += line.end;
  }
  return body;
}

}  // namespace parcelo
