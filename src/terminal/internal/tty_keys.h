// The keyboard decoder of the real terminal: the bytes a terminal sends
// (UTF-8 text, control bytes, escape sequences of xterm, the Linux console,
// rxvt, xterm's modifyOtherKeys and kitty's CSI u reports) turned into the
// program's key codes (screen/terminal.h). Pure: it reads no terminal and
// no clock, the caller passes the time, so it is tested byte by byte.
//
// Rules beyond the plain keys:
// - A lone Esc is Esc when no byte follows it within kEscWaitMs; an
//   incomplete sequence that stalls that long is dropped.
// - Unknown or malformed escape sequences are dropped whole, never typed.
//   An escape sequence longer than 64 bytes, or a control string longer
//   than 4096, is dropped through its end. The keys never depend on how
//   the bytes were split into reads.
// - Fall-backs for terminals without extended key reports: Ctrl-J (line
//   feed) is Ctrl-Enter, Ctrl-X is Ctrl-Esc.
// - Ctrl-V or Ctrl-Q, then a key: that key's character code itself (Esc 27,
//   Enter 13, Ctrl-J 10, a letter its code); keys without one come as
//   themselves. An Esc byte right after it is the Esc character even when
//   more follows at once (pasted text), unless a CSI sequence (a key of its
//   own) starts there.
// - UTF-8 characters are taken as their code page 437 byte; characters it
//   lacks are dropped with a beep.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace parcelo::tty {

// One step of decoding (internal to KeyDecoder).
struct DecodedKey {
  enum Kind { kNeedMore, kDrop, kKey, kLiteralPrefix } kind = kDrop;
  size_t used = 0;  // bytes consumed
  int key = 0;
  int literal = 0;  // the key's character code (1-255), 0 when it has none
  bool beep = false;
  // What follows an over-long sequence is dropped to its end: an escape
  // sequence to its final byte, a control string to its BEL or ESC.
  enum Skip { kNoSkip, kSkipSequence, kSkipString } skip = kNoSkip;
};

class KeyDecoder {
 public:
  static constexpr int kEscWaitMs = 50;

  // Bytes read from the terminal at `now_ms` (any monotonic milliseconds).
  void feed(std::string_view bytes, int64_t now_ms);
  // The next key code; 0 when no whole key has arrived by `now_ms`.
  int next(int64_t now_ms);
  // When next() can yield a key without further input (a waiting Esc or
  // incomplete sequence times out then); -1 when nothing waits on time.
  int64_t wake_at() const;
  // True once for each character dropped because code page 437 lacks it.
  bool take_beep();
  bool literal_pending() const { return literal_; }
  // Bytes received and not yet decoded.
  size_t pending_bytes() const { return buf_.size(); }

 private:
  using Decoded = DecodedKey;
  Decoded decode(bool stalled) const;
  Decoded decode_escape(bool stalled) const;
  Decoded decode_csi(bool stalled) const;
  Decoded decode_utf8(size_t at, bool stalled) const;
  void consume(size_t n);
  void skip_over();

  std::string buf_;
  std::vector<int64_t> times_;  // arrival time of each byte of buf_
  bool literal_ = false;
  DecodedKey::Skip skip_ = DecodedKey::kNoSkip;  // inside an over-long sequence
  int beeps_ = 0;
};

}  // namespace parcelo::tty
