#include "terminal/internal/tty_keys.h"

#include <algorithm>
#include <array>

#include "records/cp437.h"
#include "screen/terminal.h"

namespace parcelo::tty {
namespace {

using Decoded = DecodedKey;

constexpr uint8_t kEscByte = 0x1B;
// Longest escape sequence kept whole; longer ones are skipped to their end.
constexpr size_t kMaxSequence = 64;
// Longest control string waited for; a longer one is dropped as it is.
constexpr size_t kMaxString = 4096;

// Modifier bits of xterm and kitty reports (the parameter less one).
constexpr int kShift = 1;
constexpr int kCtrl = 4;
constexpr int kLocks = 64 | 128;  // Caps Lock, Num Lock: no meaning here

Decoded drop(size_t used, bool beep = false) {
  Decoded d;
  d.kind = Decoded::kDrop;
  d.used = used;
  d.beep = beep;
  return d;
}

Decoded need_more() {
  Decoded d;
  d.kind = Decoded::kNeedMore;
  return d;
}

Decoded key_of(int key, int literal, size_t used) {
  Decoded d;
  d.kind = Decoded::kKey;
  d.key = key;
  d.literal = literal;
  d.used = used;
  return d;
}

// One byte typed on its own (Esc aside).
Decoded byte_key(uint8_t b, size_t used) {
  switch (b) {
    case 0x00:
      return drop(used);
    case 0x0D:
      return key_of(key::kEnter, b, used);
    case 0x0A:
      return key_of(key::kCtrlEnter, b, used);
    case 0x09:
      return key_of(key::kTab, b, used);
    case 0x08:
    case 0x7F:
      return key_of(key::kBackspace, b, used);
    case 0x18:
      return key_of(key::kCtrlEsc, b, used);
    case 0x19:
      return key_of(key::kCtrlY, b, used);
    case kEscByte:
      return key_of(key::kEsc, b, used);
    case 0x11:
    case 0x16: {
      Decoded d = key_of(0, b, used);
      d.kind = Decoded::kLiteralPrefix;
      return d;
    }
    default:
      return key_of(b, b, used);
  }
}

// A key that has a code of its own, with the modifiers reported for it.
// Shift alone is the plain key except where it makes a key of its own;
// other modifiers without a code of their own drop the key.
Decoded special(int key, int mods, size_t used) {
  int literal = 0;
  switch (key) {
    case key::kEnter:
      literal = 13;
      break;
    case key::kEsc:
      literal = 27;
      break;
    case key::kTab:
      literal = 9;
      break;
    case key::kBackspace:
      literal = 127;
      break;
  }
  if (mods == 0) return key_of(key, literal, used);
  if (mods == kShift) {
    if (key == key::kTab) return key_of(key::kShiftTab, 0, used);
    if (key == key::kF1) return key_of(key::kShiftF1, 0, used);
    return key_of(key, literal, used);
  }
  if (mods == kCtrl) {
    switch (key) {
      case key::kEnter:
        return key_of(key::kCtrlEnter, 10, used);
      case key::kEsc:
        return key_of(key::kCtrlEsc, 27, used);
      case key::kPgUp:
        return key_of(key::kCtrlPgUp, 0, used);
      case key::kPgDn:
        return key_of(key::kCtrlPgDn, 0, used);
    }
  }
  return drop(used);
}

// A key reported by its Unicode code point (kitty's CSI code;mods u,
// xterm's CSI 27;mods;code ~).
Decoded char_key(long code, int mods, size_t used) {
  switch (code) {
    case 13:
    case 57414:  // keypad Enter
      return special(key::kEnter, mods, used);
    case 27:
      return special(key::kEsc, mods, used);
    case 9:
      return special(key::kTab, mods, used);
    case 8:
    case 127:
      return special(key::kBackspace, mods, used);
  }
  if (mods & ~(kShift | kCtrl)) return drop(used);  // Alt, Super and the like
  if (mods & kCtrl) {
    if (code >= 'a' && code <= 'z') return byte_key(static_cast<uint8_t>(code - 0x60), used);
    if (code >= '@' && code <= '_') return byte_key(static_cast<uint8_t>(code - 0x40), used);
    return drop(used);
  }
  if (code <= 0 || code > 0x10FFFF) return drop(used);
  if (code < 0x20) return byte_key(static_cast<uint8_t>(code), used);
  if (code < 0x7F) {
    if ((mods & kShift) && code >= 'a' && code <= 'z') code -= 0x20;
    return byte_key(static_cast<uint8_t>(code), used);
  }
  if (code >= 0xE000 && code <= 0xF8FF) return drop(used);  // kitty's function keys
  int b = unicode_to_cp437(static_cast<char32_t>(code));
  if (b < 0) return drop(used, true);
  return key_of(b, b, used);
}

// Keys of the form CSI n ~ (and rxvt's CSI n ^, $, @).
Decoded tilde_key(long n, int mods, size_t used) {
  int key = 0;
  switch (n) {
    case 1:
    case 7:
      key = key::kHome;
      break;
    case 2:
      key = key::kIns;
      break;
    case 3:
      key = key::kDel;
      break;
    case 4:
    case 8:
      key = key::kEnd;
      break;
    case 5:
      key = key::kPgUp;
      break;
    case 6:
      key = key::kPgDn;
      break;
    case 11:
      key = key::kF1;
      break;
    case 25:  // Shift-F1 on the Linux console (F13 elsewhere)
      return mods == 0 ? key_of(key::kShiftF1, 0, used) : drop(used);
    default:
      return drop(used);
  }
  return special(key, mods, used);
}

// Final letters of CSI and SS3 cursor and function keys.
int letter_key(uint8_t final) {
  switch (final) {
    case 'A':
      return key::kUp;
    case 'B':
      return key::kDown;
    case 'C':
      return key::kRight;
    case 'D':
      return key::kLeft;
    case 'H':
      return key::kHome;
    case 'F':
      return key::kEnd;
    case 'P':
      return key::kF1;
    default:
      return 0;
  }
}

// Keypad keys in application mode (ESC O x).
int keypad_char(uint8_t final) {
  if (final >= 'p' && final <= 'y') return '0' + (final - 'p');
  switch (final) {
    case 'j':
      return '*';
    case 'k':
      return '+';
    case 'l':
      return ',';
    case 'm':
      return '-';
    case 'n':
      return '.';
    case 'o':
      return '/';
    case 'X':
      return '=';
    default:
      return 0;
  }
}

// The modifier bits of a report's parameter (1 + bits; 0 or 1 is none).
int modifiers(long param) {
  return param > 1 ? static_cast<int>((param - 1) & 0xFF) & ~kLocks : 0;
}

bool is_digit(uint8_t b) {
  return b >= '0' && b <= '9';
}

// Up to four numeric parameters of a CSI sequence; kitty's ':'
// sub-parameters are skipped. `count` beyond four: too many.
struct CsiParams {
  std::array<long, 4> p{};
  size_t count = 0;
};

CsiParams csi_params(std::string_view params) {
  CsiParams c;
  c.count = params.empty() ? 0 : 1;
  bool sub = false;
  for (char ch : params) {
    if (ch == ';') {
      ++c.count;
      sub = false;
    } else if (ch == ':') {
      sub = true;
    } else if (!sub && c.count <= c.p.size() && c.p[c.count - 1] < 10000000) {
      c.p[c.count - 1] = c.p[c.count - 1] * 10 + (ch - '0');
    }
  }
  return c;
}

// The key of a whole CSI sequence of `used` bytes by its final byte.
Decoded csi_key(uint8_t final, const CsiParams& c, size_t used) {
  const auto& p = c.p;
  switch (final) {
    case '~':
      if (p[0] == 27) return c.count == 3 ? char_key(p[2], modifiers(p[1]), used) : drop(used);
      return tilde_key(p[0], modifiers(p[1]), used);
    case '^':
      return tilde_key(p[0], kCtrl, used);
    case '$':
      return tilde_key(p[0], kShift, used);
    case '@':
      return tilde_key(p[0], kCtrl | kShift, used);
    case 'u':
      return c.count >= 1 ? char_key(p[0], modifiers(p[1]), used) : drop(used);
    case 'Z': {
      int mods = modifiers(p[1]) & ~kShift;
      return mods == 0 ? key_of(key::kShiftTab, 0, used) : drop(used);
    }
  }
  if (int k = letter_key(final)) {
    if (c.count > 2 || (c.count == 2 && p[0] != 1)) return drop(used);
    return special(k, modifiers(p[1]), used);
  }
  return drop(used);
}

}  // namespace

void KeyDecoder::feed(std::string_view bytes, int64_t now_ms) {
  buf_.append(bytes);
  times_.insert(times_.end(), bytes.size(), now_ms);
}

void KeyDecoder::consume(size_t n) {
  buf_.erase(0, n);
  times_.erase(times_.begin(), times_.begin() + static_cast<std::ptrdiff_t>(n));
}

int64_t KeyDecoder::wake_at() const {
  if (buf_.empty()) return -1;
  return times_.back() + kEscWaitMs;
}

bool KeyDecoder::take_beep() {
  if (beeps_ == 0) return false;
  --beeps_;
  return true;
}

void KeyDecoder::skip_over() {
  while (skip_ != Decoded::kNoSkip && !buf_.empty()) {
    auto b = static_cast<uint8_t>(buf_[0]);
    if (skip_ == Decoded::kSkipSequence) {
      if (b >= 0x20 && b <= 0x3F) {
        consume(1);
        continue;
      }
      if (b >= 0x40 && b <= 0x7E) consume(1);
      skip_ = Decoded::kNoSkip;
    } else if (b == kEscByte) {
      skip_ = Decoded::kNoSkip;  // ST (ESC \), or a new sequence
    } else {
      consume(1);
      if (b == 0x07) skip_ = Decoded::kNoSkip;
    }
  }
}

int KeyDecoder::next(int64_t now_ms) {
  for (;;) {
    skip_over();
    if (buf_.empty()) return 0;
    if (literal_ && buf_[0] == static_cast<char>(kEscByte) && buf_.size() >= 2 && buf_[1] != '[') {
      // Ctrl-V, Esc and a letter pasted in one go: the Esc character, then
      // the letter (not an Alt-letter, which would be dropped).
      consume(1);
      literal_ = false;
      return kEscByte;
    }
    bool stalled = now_ms - times_.back() >= kEscWaitMs;
    Decoded d = decode(stalled);
    switch (d.kind) {
      case Decoded::kNeedMore:
        return 0;
      case Decoded::kDrop:
        if (d.beep) ++beeps_;
        skip_ = d.skip;
        consume(d.used);
        continue;
      case Decoded::kLiteralPrefix:
        consume(d.used);
        if (literal_) {
          literal_ = false;
          return d.literal;
        }
        literal_ = true;
        continue;
      case Decoded::kKey:
        consume(d.used);
        if (literal_) {
          literal_ = false;
          return d.literal ? d.literal : d.key;
        }
        return d.key;
    }
  }
}

DecodedKey KeyDecoder::decode(bool stalled) const {
  auto b = static_cast<uint8_t>(buf_[0]);
  if (b == kEscByte) return decode_escape(stalled);
  if (b >= 0x80) return decode_utf8(0, stalled);
  return byte_key(b, 1);
}

DecodedKey KeyDecoder::decode_escape(bool stalled) const {
  const size_t n = buf_.size();
  if (n == 1) return stalled ? byte_key(kEscByte, 1) : need_more();
  // A byte that came long after the Esc is a key of its own.
  if (times_[1] - times_[0] >= kEscWaitMs) return byte_key(kEscByte, 1);
  auto b1 = static_cast<uint8_t>(buf_[1]);
  if (b1 == '[') return decode_csi(stalled);
  if (b1 == kEscByte) return byte_key(kEscByte, 1);
  if (b1 == 'O') {
    // SS3: optional modifier digits (old xterm's ESC O 2 P), then a final.
    size_t i = 2;
    long mods = 0;
    while (i < n && is_digit(static_cast<uint8_t>(buf_[i])) && i < 6) {
      mods = mods * 10 + (buf_[i] - '0');
      ++i;
    }
    if (i == n) return stalled ? drop(n) : need_more();
    auto final = static_cast<uint8_t>(buf_[i]);
    if (final < 0x40 || final > 0x7E) return drop(final == kEscByte ? i : i + 1);
    if (int k = letter_key(final)) return special(k, modifiers(mods), i + 1);
    if (final == 'M') return special(key::kEnter, modifiers(mods), i + 1);
    if (int c = keypad_char(final)) return key_of(c, c, i + 1);
    return drop(i + 1);
  }
  if (b1 == ']' || b1 == 'P' || b1 == '_' || b1 == '^' || b1 == 'X') {
    // A control string (a terminal's answer to a query): dropped through
    // its BEL or ST, so that none of it is typed. Only its first kMaxString
    // bytes are looked at, however many have arrived.
    const size_t limit = std::min(n, kMaxString);
    for (size_t i = 2; i < limit; ++i) {
      auto b = static_cast<uint8_t>(buf_[i]);
      if (b == 0x07) return drop(i + 1);
      if (b != kEscByte) continue;
      if (i + 1 == n) return stalled ? drop(n) : need_more();
      return drop(buf_[i + 1] == '\\' ? i + 2 : i);  // else cut short by a new sequence
    }
    if (n >= kMaxString) {
      Decoded d = drop(kMaxString);
      d.skip = Decoded::kSkipString;
      return d;
    }
    return stalled ? drop(n) : need_more();
  }
  if (b1 >= 0x80) {
    // Meta with a UTF-8 character: dropped together.
    Decoded d = decode_utf8(1, stalled);
    if (d.kind == Decoded::kNeedMore) return d;
    return drop(1 + d.used);
  }
  return drop(2);  // Alt with a character or control key
}

DecodedKey KeyDecoder::decode_csi(bool stalled) const {
  const size_t n = buf_.size();
  size_t i = 2;
  if (i < n && buf_[i] == '[') {
    // The Linux console's F1-F5: ESC [ [ A..E.
    if (n < 4) return stalled ? drop(n) : need_more();
    if (buf_[3] == kEscByte) return drop(3);
    return buf_[3] == 'A' ? special(key::kF1, 0, 4) : drop(4);
  }
  bool intermediates = false;
  uint8_t final = 0;
  // Only the first kMaxSequence bytes are looked at, however many have
  // arrived, so that a long sequence is dropped the same way whether it came
  // in one read or byte by byte.
  for (; i < n && i < kMaxSequence; ++i) {
    auto b = static_cast<uint8_t>(buf_[i]);
    if (b == '$' && !intermediates && i > 2 && is_digit(static_cast<uint8_t>(buf_[i - 1]))) {
      final = b;  // rxvt's shifted keys end in '$'
      break;
    }
    if (b >= 0x30 && b <= 0x3F && !intermediates) continue;
    if (b >= 0x20 && b <= 0x2F) {
      intermediates = true;
      continue;
    }
    if (b >= 0x40 && b <= 0x7E) {
      final = b;
      break;
    }
    return drop(b == kEscByte ? i : i + 1);  // malformed
  }
  if (final == 0) {
    if (i >= kMaxSequence) {
      Decoded d = drop(i);
      d.skip = Decoded::kSkipSequence;
      return d;
    }
    return stalled ? drop(n) : need_more();
  }
  const size_t used = i + 1;
  std::string_view params(buf_.data() + 2, i - 2);
  if (intermediates || (!params.empty() && params[0] >= '<')) return drop(used);

  const CsiParams c = csi_params(params);
  if (c.count > c.p.size()) return drop(used);
  return csi_key(final, c, used);
}

DecodedKey KeyDecoder::decode_utf8(size_t at, bool stalled) const {
  auto lead = static_cast<uint8_t>(buf_[at]);
  size_t len = 0;
  char32_t cp = 0;
  uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return drop(1, true);
  }
  for (size_t k = 1; k < len; ++k) {
    if (at + k >= buf_.size()) return stalled ? drop(buf_.size() - at, true) : need_more();
    auto b = static_cast<uint8_t>(buf_[at + k]);
    uint8_t min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return drop(k, true);
    cp = (cp << 6) | (b & 0x3F);
  }
  int ch = unicode_to_cp437(cp);
  if (ch < 0) return drop(len, true);
  return key_of(ch, ch, len);
}

}  // namespace parcelo::tty
