// The platform behind the screen services: a terminal that shows 80 x 25
// cells and delivers key codes, and a clock. The real ones (ncursesw, the
// system clock) and the headless ones (a key script, a fake clock) are
// interchangeable; the program cannot tell which it has.
#pragma once

#include <cstdint>

namespace parcelo {

constexpr int kRows = 25;
constexpr int kCols = 80;

// One screen cell: a code page 437 character and the attribute shown
// (background x 16 + foreground, blink in bit 7), after colour translation.
struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

// Key codes as the screen services report them. 1-255 are characters
// (control characters included, typed literally); 0 is "no key".
namespace key {
// From a terminal only: no key will ever come (it hung up, or a signal
// asked the program to end), returned on every read from then on. The
// screen services end the program on it; they never report it.
constexpr int kHangUp = -1;
constexpr int kEsc = 256;
constexpr int kEnter = 257;
constexpr int kBackspace = 258;
constexpr int kTab = 259;
constexpr int kShiftTab = 260;
constexpr int kHome = 261;
constexpr int kUp = 262;
constexpr int kPgUp = 263;
constexpr int kLeft = 265;
constexpr int kRight = 266;
constexpr int kEnd = 268;
constexpr int kDown = 269;
constexpr int kPgDn = 270;
constexpr int kIns = 271;
constexpr int kDel = 272;
constexpr int kCtrlEsc = 279;
constexpr int kCtrlEnter = 280;
constexpr int kCtrlY = 281;  // clears an entry field from the cursor on
constexpr int kCtrlPgUp = 284;
constexpr int kCtrlPgDn = 288;
constexpr int kF1 = 2049;
constexpr int kShiftF1 = 3585;
}  // namespace key

class Terminal {
 public:
  virtual ~Terminal() = default;
  // Shows the whole screen; only cells that changed since the last call
  // need be sent. `cursor_row`/`cursor_col` are 1-based. A terminal behind
  // a slow line may send it only when the program next waits for a key
  // (read_key with a timeout), so that the screen services' many calls per
  // key go out as one update holding the last of them.
  virtual void present(const Cell (&cells)[kRows][kCols], int cursor_row, int cursor_col,
                       bool cursor_visible) = 0;
  // Sends what was last presented now, wait or not.
  virtual void send_now() {}
  // The next key code, waiting at most `timeout_ms` (0: do not wait);
  // 0 when none came, key::kHangUp when none will. Terminal-level escapes
  // are decoded here.
  virtual int read_key(int timeout_ms) = 0;
  // While held, key::kHangUp waits: keys still come (typed before the end
  // was asked for or after), and the first read after the hold reports it.
  // A terminal that hung up reports no key meanwhile.
  virtual void hold_end(bool held) { (void)held; }
  virtual void beep() = 0;
};

// Today's date and the time of day from one source that tests replace.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int32_t today() = 0;           // day number (records/layout.h)
  virtual int32_t seconds_of_day() = 0;  // 0..86399
  // Milliseconds until seconds_of_day() next changes (at least 1).
  virtual int ms_to_next_second() { return 1000; }
};

}  // namespace parcelo
