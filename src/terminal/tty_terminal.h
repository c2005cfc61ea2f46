// The real terminal behind the screen services, on ncursesw: the 80 x 25
// cells drawn at the top left as Unicode glyphs in the terminal's colours,
// and keys decoded from the bytes the terminal sends (terminal/tty_keys.h).
//
// While it lives the terminal is in raw mode on the alternate screen with
// extended key reports requested (xterm's modifyOtherKeys level 1, kitty's
// disambiguated keys), so Ctrl-Enter and Ctrl-Esc can be told apart. All of
// it is undone on every way out: destruction, exit(), SIGTERM, SIGHUP,
// SIGINT, SIGQUIT, a crash signal or std::terminate (terminal/tty_signals.h).
// A stop (SIGTSTP) gives it back at the next wait for a key and stops the
// process there; when it is continued (SIGCONT, also after a SIGSTOP) the
// terminal is taken back and the whole screen sent again. Keys typed
// before the stop are kept. Only one can be active at a time in a process.
//
// A terminal smaller than 80 x 25 shows "Please enlarge the terminal to
// 80 x 25" until it is large enough, and the screen comes back as it was;
// every resize redraws the whole screen. Keys typed meanwhile are dropped,
// each with a beep: none may act on a screen nobody can see.
#pragma once

#include <memory>

#include "records/status.h"
#include "screen/terminal.h"

namespace parcelo {

class TtyTerminal : public Terminal {
 public:
  // Takes over the controlling terminal (/dev/tty, else standard input and
  // output when they are a terminal) into `terminal`. Fails (kFailed, the
  // reason in its text; `terminal` null) when there is no terminal, its
  // type ($TERM) is unknown or cannot place the cursor (TERM=dumb), or
  // another is active.
  static Status open(std::unique_ptr<TtyTerminal>& terminal);
  // Takes over the terminal device open on `in_fd` and `out_fd` (the same
  // device; the caller keeps them open for the object's life and closes
  // them), as open() does. `term_type` null: $TERM.
  static Status open_fds(int in_fd, int out_fd, const char* term_type,
                         std::unique_ptr<TtyTerminal>& terminal);
  ~TtyTerminal() override;  // restores the terminal
  TtyTerminal(const TtyTerminal&) = delete;
  TtyTerminal& operator=(const TtyTerminal&) = delete;

  // Keeps the screen; it is sent, changed cells only, when read_key finds
  // no key waiting and is about to wait, or at send_now(). Frames presented
  // in between never reach the terminal.
  void present(const Cell (&cells)[kRows][kCols], int cursor_row, int cursor_col,
               bool cursor_visible) override;
  void send_now() override;
  // `timeout_ms` < 0 waits without limit. Once the terminal has hung up,
  // or an end signal came under tty::end_at_key_wait() (tty_signals.h),
  // returns key::kHangUp, unless the end is held.
  int read_key(int timeout_ms) override;
  void hold_end(bool held) override;
  void beep() override;

  // Sends the whole screen again, as after a resize.
  void redraw();
  // For the benchmarks' before and after only: every present is sent at
  // once, in as many writes as curses makes, as this terminal once did.
  void draw_each_present(bool on);

 private:
  struct Impl;
  explicit TtyTerminal(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace parcelo
