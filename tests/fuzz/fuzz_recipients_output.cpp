// libFuzzer target: what parcelo-recipients writes from stored values and
// from file content. Arbitrary stored values exported as CSV (with and
// without the spreadsheet guard) and as vCard never put a control
// character in the output, and a quote of arbitrary file content in a
// message is valid UTF-8 without control characters, bounded, and the same
// when quoted again.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "recipients/internal/export_row.h"
#include "recipients/internal/shown_text.h"

namespace {

using namespace parcelo::recipients;

void check(bool holds) {
  if (!holds) std::abort();
}

// The code points of valid UTF-8 `s`; aborts on invalid UTF-8 or on a
// control character (C0 other than the CRLF that ends a line when
// `crlf_ok`, DEL, C1).
size_t checked_characters(std::string_view s, bool crlf_ok) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      const bool crlf = crlf_ok && ((b == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ||
                                    (b == '\n' && i > 0 && s[i - 1] == '\r'));
      check((b >= 0x20 && b != 0x7F) || crlf);
      ++i;
      continue;
    }
    const size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    check(b >= 0xC2 && b <= 0xF4 && i + len <= s.size());
    uint32_t c = b & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
      const auto t = static_cast<unsigned char>(s[i + k]);
      check((t & 0xC0) == 0x80);
      c = (c << 6) | (t & 0x3F);
    }
    check(!(c >= 0x80 && c <= 0x9F));  // C1
    i += len;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const bool csv = in.ConsumeBool();
  const bool spreadsheet = in.ConsumeBool();
  StoredRecipient stored;
  bool controls = false;
  for (std::string& v : stored) {
    v = in.ConsumeRandomLengthString(120);
    for (char c : v) controls = controls || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  }
  std::string out;
  const int blanked = append_export_row(out, stored, csv, spreadsheet);
  checked_characters(out, true);
  check(blanked >= 0 && blanked <= 8 && (blanked > 0) == controls);
  // A CSV recipient is one line: no value breaks it.
  if (csv) check(out.size() >= 2 && out.find("\r\n") == out.size() - 2);

  const size_t limit = in.ConsumeIntegralInRange<size_t>(0, 200);
  const std::string text = in.ConsumeRemainingBytesAsString();
  const std::string shown = shown_text(text, limit);
  // Each character at most "U+XXXX" (six), then "...".
  check(checked_characters(shown, false) <= limit * 6 + 3);
  check(shown_text(shown, shown.size()) == shown);
  check(quoted_text(text, limit) == "\"" + shown + "\"");
  return 0;
}
