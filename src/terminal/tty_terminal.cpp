#include "terminal/tty_terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "records/cp437.h"
#include "terminal/internal/tty_keys.h"
#include "terminal/tty_signals.h"

// Last: curses defines macros with common names (scroll, erase, move).
#include <curses.h>

namespace parcelo {
namespace {

constexpr char kEnlarge[] = "Please enlarge the terminal to 80 x 25";
// How often the size is asked while the terminal is too small.
constexpr int kSizePollMs = 250;
// Extended key reports: xterm's modifyOtherKeys level 1, kitty's
// disambiguated keys (pushed on its per-screen stack, so after the
// alternate screen is entered and popped before it is left).
constexpr char kKeysOn[] = "\x1b[>4;1m\x1b[>1u";
constexpr char kKeysOff[] = "\x1b[<u\x1b[>4;0m";

bool utf8_locale() {
  const char* cs = nl_langinfo(CODESET);
  return cs && (strcmp(cs, "UTF-8") == 0 || strcmp(cs, "utf8") == 0);
}

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// DOS colour numbers in curses order (DOS 1 is blue, curses 1 is red).
constexpr short kCursesColor[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// The code point of a byte's glyph, from its UTF-8 form.
wchar_t glyph_of(uint8_t ch) {
  std::string s = cp437_to_utf8(ch);
  auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  if (s.size() == 1) return b(0);
  if (s.size() == 2) return static_cast<wchar_t>((b(0) & 0x1F) << 6 | (b(1) & 0x3F));
  if (s.size() == 3)
    return static_cast<wchar_t>((b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F));
  return L'?';
}

// The colour pair of an 8-colour terminal.
int pair8(int fg, int bg) {
  int p = fg + 8 * bg;
  return p == 7 ? 0 : p == 0 ? 7 : p;
}

void append_cap(std::string& s, const char* name) {
  char* v = tigetstr(name);
  if (v && v != reinterpret_cast<char*>(-1)) s += v;
}

}  // namespace

struct TtyTerminal::Impl {
  int in_fd = -1, out_fd = -1;
  int owned_fd = -1;   // /dev/tty when opened here
  int gather_fd = -1;  // memory file an update is gathered in (gathered())
  bool gather_refused = false;
  FILE* in_file = nullptr;
  FILE* out_file = nullptr;
  SCREEN* screen = nullptr;
  enum class Colours { kNone, k8, k16 } colours = Colours::kNone;
  wchar_t glyph[256] = {};

  tty::KeyDecoder decoder;
  Cell want[kRows][kCols]{};
  int want_row = 1, want_col = 1;
  bool want_cursor = false;
  bool have_frame = false;
  bool pending = false;  // presented, not yet sent
  bool eager = false;    // draw_each_present
  Cell shown[kRows][kCols]{};
  bool shown_valid = false;
  int cursor_state = -1;  // what curs_set last got
  int rows = 0, cols = 0;
  bool small = false;
  bool hung_up = false;
  bool end_held = false;
  struct termios saved_modes {};  // before raw mode
  std::string undo;               // what gives the terminal back (tty::arm_restore)

  ~Impl() { shut_down(); }

  Status start(const char* term_type);
  void shut_down();
  void init_colours();
  void query_size();
  void settle();
  void show_enlarge();
  void draw();
  template <class F>
  void gathered(F&& update);
  void put_cell(int r, int c, const Cell& cell);
  void read_waiting();
  void give_back_for_a_while(bool stop);
};

Status TtyTerminal::Impl::start(const char* term_type) {
  if (tty::restore_armed()) return Status::failed("the terminal is already in use");
  if (!isatty(in_fd) || !isatty(out_fd)) return Status::failed("not a terminal");
  if (!term_type) term_type = getenv("TERM");
  if (!term_type || !*term_type) return Status::failed("the terminal type is not set (TERM)");
  if (tcgetattr(out_fd, &saved_modes) != 0)
    return Status::failed(std::string("cannot read the terminal modes: ") + strerror(errno));

  // Glyphs go out as UTF-8, whatever the environment says.
  if (!utf8_locale()) {
    setlocale(LC_CTYPE, "");
    if (!utf8_locale()) setlocale(LC_CTYPE, "C.UTF-8");
  }
  if (Status st = tty::install_handlers(); !st.ok()) return st;

  int in_dup = fcntl(in_fd, F_DUPFD_CLOEXEC, 3);
  int out_dup = fcntl(out_fd, F_DUPFD_CLOEXEC, 3);
  if (in_dup >= 0) in_file = fdopen(in_dup, "r");
  if (out_dup >= 0) out_file = fdopen(out_dup, "w");
  if (!in_file || !out_file) {
    if (in_file)
      fclose(in_file);
    else if (in_dup >= 0)
      close(in_dup);
    if (out_file)
      fclose(out_file);
    else if (out_dup >= 0)
      close(out_dup);
    in_file = out_file = nullptr;
    shut_down();
    return Status::failed("cannot open the terminal");
  }
  screen = newterm(term_type, out_file, in_file);
  if (!screen) {
    shut_down();
    return Status::failed(std::string("unknown terminal type ") + term_type);
  }
  set_term(screen);
  // Without cursor addressing nothing could be drawn, while keys would
  // still act on a screen nobody sees.
  const char* cup = tigetstr("cup");
  if (!cup || cup == reinterpret_cast<char*>(-1) || !*cup) {
    const std::string type = term_type;
    shut_down();
    return Status::failed("terminal type " + type +
                          " cannot place the cursor; set TERM to the terminal's type");
  }
  raw();
  noecho();
  nonl();
  keypad(stdscr, FALSE);  // keys are decoded here, all in one way
  intrflush(stdscr, FALSE);
  typeahead(-1);  // curses never reads the keyboard, nor waits for it
  init_colours();
  for (int i = 0; i < 256; ++i) glyph[i] = glyph_of(static_cast<uint8_t>(i));

  undo = kKeysOff;
  append_cap(undo, "sgr0");
  append_cap(undo, "cnorm");
  append_cap(undo, "rmcup");
  tty::arm_restore(out_fd, saved_modes, undo);

  query_size();
  ::erase();
  wnoutrefresh(stdscr);
  doupdate();  // the alternate screen is entered here
  tty::write_all(out_fd, kKeysOn);
  if (small) show_enlarge();
  return Status();
}

void TtyTerminal::Impl::shut_down() {
  if (screen) {
    set_term(screen);
    if (tty::restore_armed() && !hung_up) tty::write_all(out_fd, kKeysOff);
    tty::disarm_restore();
    endwin();
    delscreen(screen);
    screen = nullptr;
    tcsetattr(out_fd, TCSADRAIN, &saved_modes);
  }
  tty::disarm_restore();
  if (in_file) fclose(in_file);
  if (out_file) fclose(out_file);
  in_file = out_file = nullptr;
  tty::remove_handlers();
  if (owned_fd >= 0) close(owned_fd);
  owned_fd = -1;
  if (gather_fd >= 0) close(gather_fd);
  gather_fd = -1;
}

void TtyTerminal::Impl::init_colours() {
  if (!has_colors() || start_color() == ERR) return;
  if (COLORS >= 16 && COLOR_PAIRS > 16 * 8) {
    colours = Colours::k16;
    for (int bg = 0; bg < 8; ++bg)
      for (int fg = 0; fg < 16; ++fg)
        init_pair(static_cast<short>(1 + fg + 16 * bg),
                  static_cast<short>(kCursesColor[fg & 7] + (fg & 8)), kCursesColor[bg]);
  } else if (COLOR_PAIRS >= 8 * 8) {
    // Pair 0 cannot be set: it is made white on black, the pair 7 it
    // stands for, and pair 7 takes black on black.
    colours = Colours::k8;
    assume_default_colors(COLOR_WHITE, COLOR_BLACK);
    for (int bg = 0; bg < 8; ++bg)
      for (int fg = 0; fg < 8; ++fg)
        if (int p = pair8(fg, bg))
          init_pair(static_cast<short>(p), kCursesColor[fg], kCursesColor[bg]);
  }
}

void TtyTerminal::Impl::query_size() {
  struct winsize ws {};
  int r = LINES, c = COLS;
  if (ioctl(out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    r = ws.ws_row;
    c = ws.ws_col;
  }
  if (r != rows || c != cols) {
    rows = r;
    cols = c;
    resize_term(rows, cols);
  }
  small = rows < kRows || cols < kCols;
}

void TtyTerminal::Impl::show_enlarge() {
  ::erase();
  curs_set(0);
  cursor_state = 0;
  mvaddnstr(0, 0, kEnlarge, std::max(cols, 1));
  wnoutrefresh(stdscr);
  doupdate();
  shown_valid = false;
}

// Takes in a resize: everything is sent again, or the request to enlarge
// shown. While the terminal is too small its size is asked on every call,
// in case a resize signal went to another process.
void TtyTerminal::Impl::settle() {
  if (!tty::take_resized() && !small) return;
  int old_rows = rows, old_cols = cols;
  bool was_small = small;
  query_size();
  if (rows == old_rows && cols == old_cols && was_small == small) return;
  ::erase();
  clearok(curscr, TRUE);
  shown_valid = false;
  if (small) {
    show_enlarge();
  } else if (have_frame) {
    draw();
  } else {
    wnoutrefresh(stdscr);
    doupdate();
  }
}

void TtyTerminal::Impl::put_cell(int r, int c, const Cell& cell) {
  int fg = cell.attr & 0x0F, bg = (cell.attr >> 4) & 0x07;
  attr_t a = (cell.attr & 0x80) ? A_BLINK : A_NORMAL;
  short pair = 0;
  switch (colours) {
    case Colours::k16:
      pair = static_cast<short>(1 + fg + 16 * bg);
      break;
    case Colours::k8:
      pair = static_cast<short>(pair8(fg & 7, bg));
      if (fg & 8) a |= A_BOLD;
      break;
    case Colours::kNone:
      if (fg & 8) a |= A_BOLD;
      if (bg != 0 && bg > (fg & 7)) a |= A_REVERSE;
      break;
  }
  wchar_t wc[2] = {glyph[cell.ch], 0};
  cchar_t cc;
  setcchar(&cc, wc, a, pair, nullptr);
  mvadd_wch(r, c, &cc);
}

void TtyTerminal::Impl::draw() {
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c)
      if (!shown_valid || want[r][c] != shown[r][c]) put_cell(r, c, want[r][c]);
  memcpy(shown, want, sizeof shown);
  shown_valid = true;
  pending = false;
  const int state = want_cursor ? 1 : 0;
  if (want_cursor) ::move(std::clamp(want_row, 1, kRows) - 1, std::clamp(want_col, 1, kCols) - 1);
  // The cursor goes before the update and comes back after it, so that it
  // never shows where it no longer belongs.
  gathered([&] {
    if (state == 0 && cursor_state != 0) curs_set(0);
    wnoutrefresh(stdscr);
    doupdate();
    if (state == 1 && cursor_state != 1) curs_set(1);
    cursor_state = state;
  });
}

// Curses writes at every cursor motion and attribute change, a write() each
// (dozens for a page). The update is gathered instead: curses' output
// descriptor points at a memory file meanwhile, whose bytes then go to the
// terminal in one write. Not under a file size limit that an update could
// reach: curses' writes to the file would fail and the screen stay blank.
template <class F>
void TtyTerminal::Impl::gathered(F&& update) {
  const int curses_fd = out_file && !eager ? fileno(out_file) : -1;
  if (gather_fd < 0 && curses_fd >= 0 && !gather_refused) {
    struct rlimit lim {};
    constexpr rlim_t kRoom = 1 << 20;  // far above any update
    if (getrlimit(RLIMIT_FSIZE, &lim) == 0 &&
        (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur >= kRoom))
      gather_fd = memfd_create("parcelo-update", MFD_CLOEXEC);
    gather_refused = gather_fd < 0;
  }
  if (gather_fd < 0 || dup3(gather_fd, curses_fd, O_CLOEXEC) < 0) {
    update();
    return;
  }
  update();
  dup3(out_fd, curses_fd, O_CLOEXEC);
  const off_t n = lseek(gather_fd, 0, SEEK_CUR);
  bool sent = n == 0;
  if (n > 0) {
    std::string bytes(static_cast<size_t>(n), '\0');
    sent = pread(gather_fd, bytes.data(), bytes.size(), 0) == n;
    if (sent) tty::write_all(out_fd, bytes);
  }
  if (!sent || ftruncate(gather_fd, 0) != 0 || lseek(gather_fd, 0, SEEK_SET) != 0) {
    // Curses writes directly from now on; a lost update is sent whole.
    close(gather_fd);
    gather_fd = -1;
    gather_refused = true;
    if (!sent) {
      clearok(curscr, TRUE);
      shown_valid = false;
      pending = true;
    }
  }
}

void TtyTerminal::Impl::read_waiting() {
  char buf[4096];
  for (;;) {
    struct pollfd p = {in_fd, POLLIN, 0};
    int n = poll(&p, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    if (!(p.revents & POLLIN)) {
      if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) hung_up = true;
      return;
    }
    ssize_t got = ::read(in_fd, buf, sizeof buf);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      hung_up = true;
      return;
    }
    decoder.feed(std::string_view(buf, static_cast<size_t>(got)), now_ms());
    if (static_cast<size_t>(got) < sizeof buf) return;
  }
}

// A stop (SIGTSTP) or a continue after one nobody could catch (SIGSTOP):
// the terminal goes back to the shell in its own modes and off the
// alternate screen, the process stops when asked, and once it goes on the
// terminal is taken back and the whole screen sent again. Keys already
// typed are read first, so that they stay this program's and come after.
void TtyTerminal::Impl::give_back_for_a_while(bool stop) {
  read_waiting();
  if (hung_up) {
    if (stop) tty::stop_process();
    return;
  }
  set_term(screen);
  tty::write_all(out_fd, kKeysOff);
  tty::disarm_restore();
  endwin();
  if (stop) tty::stop_process();
  tty::take_continued();  // the continue that ended this stop
  tty::arm_restore(out_fd, saved_modes, undo);
  // Curses takes the program's modes and the alternate screen back at its
  // next update, which must reach the terminal itself (not gathered), and
  // sends everything, at the size the terminal has now.
  query_size();
  clearok(curscr, TRUE);
  wnoutrefresh(stdscr);
  doupdate();
  tty::write_all(out_fd, kKeysOn);
  if (small) show_enlarge();
}

TtyTerminal::TtyTerminal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TtyTerminal::~TtyTerminal() = default;

Status TtyTerminal::open(std::unique_ptr<TtyTerminal>& terminal) {
  terminal.reset();
  auto impl = std::make_unique<Impl>();
  int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd >= 0) {
    impl->owned_fd = fd;
    impl->in_fd = impl->out_fd = fd;
  } else {
    impl->in_fd = STDIN_FILENO;
    impl->out_fd = STDOUT_FILENO;
  }
  Status st = impl->start(nullptr);
  if (st.ok()) terminal.reset(new TtyTerminal(std::move(impl)));
  return st;
}

Status TtyTerminal::open_fds(int in_fd, int out_fd, const char* term_type,
                             std::unique_ptr<TtyTerminal>& terminal) {
  terminal.reset();
  auto impl = std::make_unique<Impl>();
  impl->in_fd = in_fd;
  impl->out_fd = out_fd;
  Status st = impl->start(term_type);
  if (st.ok()) terminal.reset(new TtyTerminal(std::move(impl)));
  return st;
}

void TtyTerminal::present(const Cell (&cells)[kRows][kCols], int cursor_row, int cursor_col,
                          bool cursor_visible) {
  Impl& t = *impl_;
  memcpy(t.want, cells, sizeof t.want);
  t.want_row = cursor_row;
  t.want_col = cursor_col;
  t.want_cursor = cursor_visible;
  t.have_frame = true;
  t.pending = true;
  // Sent when the program next waits for a key (read_key), or at once as
  // it once was; while too small, once it is large enough.
  if (t.eager) send_now();
}

void TtyTerminal::send_now() {
  Impl& t = *impl_;
  t.settle();
  if (t.pending && !t.small) t.draw();
}

void TtyTerminal::draw_each_present(bool on) {
  impl_->eager = on;
}

int TtyTerminal::read_key(int timeout_ms) {
  Impl& t = *impl_;
  const int64_t deadline = timeout_ms < 0 ? INT64_MAX : now_ms() + timeout_ms;
  for (;;) {
    // An end request goes before any key still waiting, unless it is held.
    const bool ending = tty::end_requested();
    if (ending && !t.end_held) return key::kHangUp;
    if (tty::take_stop_request())
      t.give_back_for_a_while(true);
    else if (tty::take_continued())
      t.give_back_for_a_while(false);
    t.settle();
    t.read_waiting();
    int k = t.decoder.next(now_ms());
    if (t.small) {
      // Nobody can see what a key would do: none reaches the program. All
      // that arrived in this read go, however soon the size comes back.
      for (; k; k = t.decoder.next(now_ms())) beep();
    }
    while (t.decoder.take_beep()) beep();
    if (k) return k;
    if (t.hung_up) return t.end_held ? 0 : key::kHangUp;
    int64_t now = now_ms();
    if (now >= deadline) return 0;
    // No key to hand over: the program is about to wait, and the screen
    // goes out, in one update, before the terminal is polled.
    if (t.pending && !t.small) t.draw();
    int64_t until = deadline;
    int64_t wake = t.decoder.wake_at();
    if (wake >= 0) until = std::min(until, std::max(wake, now + 1));
    // While too small the size is asked again now and then (settle()).
    if (t.small) until = std::min(until, now + kSizePollMs);
    int wait = until == INT64_MAX ? -1 : static_cast<int>(std::min<int64_t>(until - now, 1 << 30));
    // A held end request leaves the wake pipe readable: only keys wake us.
    struct pollfd p[2] = {{t.in_fd, POLLIN, 0}, {tty::wake_fd(), POLLIN, 0}};
    poll(p, ending ? 1 : 2, wait);
  }
}

void TtyTerminal::hold_end(bool held) {
  impl_->end_held = held;
}

void TtyTerminal::beep() {
  set_term(impl_->screen);
  ::beep();
}

void TtyTerminal::redraw() {
  Impl& t = *impl_;
  clearok(curscr, TRUE);
  t.shown_valid = false;
  if (t.small) {
    t.show_enlarge();
  } else if (t.have_frame) {
    t.draw();
  }
}

}  // namespace parcelo
