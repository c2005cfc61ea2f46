// libFuzzer target: the real terminal's key decoder. Any bytes must decode
// without a crash to the same keys (and beeps) whether they arrive in one
// read or one byte at a time, and nothing may stay undecoded once the wait
// for a lone Esc is over.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "terminal/internal/tty_keys.h"

namespace {

using parcelo::tty::KeyDecoder;

struct Keys {
  std::vector<int> keys;
  int beeps = 0;
  size_t left = 0;
  bool operator==(const Keys&) const = default;
};

void take(KeyDecoder& d, int64_t now, Keys& out) {
  while (int k = d.next(now)) out.keys.push_back(k);
  while (d.take_beep()) ++out.beeps;
}

Keys whole(std::string_view bytes) {
  KeyDecoder d;
  Keys out;
  d.feed(bytes, 0);
  take(d, 0, out);
  take(d, KeyDecoder::kEscWaitMs, out);
  out.left = d.pending_bytes();
  return out;
}

Keys byte_by_byte(std::string_view bytes) {
  KeyDecoder d;
  Keys out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    d.feed(bytes.substr(i, 1), 0);
    take(d, 0, out);
  }
  take(d, KeyDecoder::kEscWaitMs, out);
  out.left = d.pending_bytes();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const Keys a = whole(bytes);
  const Keys b = byte_by_byte(bytes);
  if (!(a == b) || a.left != 0) std::abort();
  for (int k : a.keys) {
    if (k < 1 || k > 0xFFFF) std::abort();
  }
  return 0;
}
