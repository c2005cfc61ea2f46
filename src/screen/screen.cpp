/*
 * Keeps a grid of character cells in memory, stacks windows on it and hands keys to the program.
 * Drawing goes through put(), which clips to the screen and records both the translated colour
 * (cells) and the colour asked for (raw). The grid reaches the terminal through present(), which
 * flush() skips while keys are queued and next_key() calls before it blocks. A window saves what
 * it covers when it opens and puts it back when it closes, so windows must close in reverse order.
 * Restart and ProgramEnd are exceptions that unwind the program up to run().
 */
#include "screen/screen.h"

#include <algorithm>
#include <limits>

#include "screen/internal/screen_impl.h"

namespace parcelo {

// Entries 16 to 31 have bit 4 set, which translate() reads as blink, so under this table an
// attribute comes out as it went in, blinking included.
Palette identity_palette() {
  Palette p{};
  for (int i = 0; i < 32; ++i) p[i] = static_cast<uint8_t>(i);
  return p;
}

// Example with the identity palette: 0x9E gives f = 14, b = 1 and blink, so byte is entry 30
// (0x1E). Its low bits give 0x0E, background 1 adds 0x10, and bit 4 puts 0x80 back, which makes
// 0x9E again. Blink in the result depends on the table's byte, not directly on the bit in attr.
uint8_t translate(const Palette& palette, uint8_t attr) {
  int f = attr & 15, b = (attr >> 4) & 7;
  bool blink = attr & 0x80;
  uint8_t byte = palette[blink ? f + 16 : f];
  uint8_t out = static_cast<uint8_t>((byte & 15) | ((palette[b] & 7) << 4));
  if (byte & 0x10) out |= 0x80;
  return out;
}

Paint area(int row, int col, int height, int width, uint8_t attr, uint8_t ch) {
  return Paint{Paint::Kind::kArea, row, col, height, width, attr, ch, {}};
}
Paint double_box(int row, int col, int height, int width, uint8_t attr) {
  return Paint{Paint::Kind::kDoubleBox, row, col, height, width, attr, ' ', {}};
}
Paint single_box(int row, int col, int height, int width, uint8_t attr) {
  return Paint{Paint::Kind::kSingleBox, row, col, height, width, attr, ' ', {}};
}
// The text is copied into the Paint, so the view need not outlive the call.
Paint text(int row, int col, uint8_t attr, std::string_view s) {
  return Paint{Paint::Kind::kText,         row,  col, 1,
               static_cast<int>(s.size()), attr, ' ', std::string(s)};
}

std::string centre(std::string_view s, int width) {
  // Blanks at either end do not count, so a padded variable centres like
  // its text and centring twice changes nothing.
  const std::string t = trim(s);
  int len = static_cast<int>(t.size());
  std::string out;
  // The odd blank goes in front: "abc" in width 8 gets (8 - 3 + 1) / 2 = 3 blanks before it and 2
  // behind.
  if (len < width) out.assign((width - len + 1) / 2, ' ');
  out += t;
  // Pads a short text and cuts a long one. The max keeps a negative width from turning into a huge
  // unsigned size.
  out.resize(std::max(width, 0), ' ');
  return out;
}

// An empty string counts as blank, and so does one holding zero bytes.
bool is_blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == 0; });
}

// --- Impl: drawing ---

void Screens::Impl::put(int row, int col, uint8_t ch, uint8_t attr) {
  // Callers rely on this clipping: windows, boxes and texts may hang over the edge of the screen
  // without checks of their own.
  if (row < 1 || row > kRows || col < 1 || col > kCols) return;
  cells[row - 1][col - 1] = Cell{ch, translate(pal, attr)};
  raw[row - 1][col - 1] = attr;
}

void Screens::Impl::put_text(int row, int col, std::string_view s, uint8_t attr) {
  for (size_t i = 0; i < s.size(); ++i)
    put(row, col + static_cast<int>(i), static_cast<uint8_t>(s[i]), attr);
}

// Unlike put_text, this writes exactly width cells, so blanks wipe whatever a longer earlier value
// left behind.
void Screens::Impl::put_padded(int row, int col, std::string_view s, int width, uint8_t attr) {
  for (int i = 0; i < width; ++i)
    put(row, col + i, i < static_cast<int>(s.size()) ? static_cast<uint8_t>(s[i]) : ' ', attr);
}

void Screens::Impl::present() {
  term.present(cells, cursor_row, cursor_col, cursor_visible);
}

// With keys queued the program will go on without waiting, so intermediate frames are not
// presented. Nothing is lost, because next_key() presents before it waits for the terminal.
void Screens::Impl::flush() {
  if (stuffed.empty() && peeked.empty()) present();
}

// --- Impl: keys ---

void Screens::Impl::run_idle() {
  // The flag keeps an idle procedure that itself waits for a key from being started again inside
  // itself.
  if (!idle || in_idle) return;
  in_idle = true;
  // A destructor clears the flag, so it is also cleared when idle() is left by an exception such
  // as ProgramEnd or Restart.
  struct Reset {
    bool& b;
    ~Reset() { b = false; }
  } reset{in_idle};
  // Stamped before the call, so the period runs from start to start. Counting days as well as
  // seconds keeps the difference right over midnight: 23:59:59 to 00:00:00 is 1 second. The sum is
  // 64-bit because days times 86400 soon exceeds 32 bits.
  idle_last = int64_t{clock.today()} * 86400 + clock.seconds_of_day();
  idle();
}

// Keys come in a fixed order: stuffed by the program, then read ahead by peek(), then typed now.
// The idle procedure runs once before the first wait, whatever its period, and again as the period
// passes.
int Screens::Impl::next_key() {
  if (!stuffed.empty()) {
    int k = stuffed.front();
    stuffed.pop_front();
    return k;
  }
  if (!peeked.empty()) {
    int k = peeked.front();
    peeked.pop_front();
    return k;
  }
  run_idle();
  for (;;) {
    if (before_key_wait) before_key_wait();
    present();
    int k = read_terminal(wait_ms());
    if (k != 0) return k;
    // A zero key means that the wait timed out.
    if (!idle || in_idle) continue;
    int64_t now = int64_t{clock.today()} * 86400 + clock.seconds_of_day();
    // The last test covers a clock that was set back, which would otherwise hold up the idle
    // procedure until the old time came round again.
    if (idle_seconds <= 0 || now - idle_last >= idle_seconds || now < idle_last) run_idle();
  }
}

int Screens::Impl::wait_ms() {
  // The idle procedure can only show something new once the clock has
  // moved on, so the wait sleeps until the next key or the next second.
  if (idle && !in_idle) return clock.ms_to_next_second();
  return std::numeric_limits<int>::max();
}

// A key taken from the terminal is queued in peeked, so next_key() still delivers it and a second
// peek sees the same one. Zero means no key and is not queued.
int Screens::Impl::peek() {
  if (!stuffed.empty()) return stuffed.front();
  if (!peeked.empty()) return peeked.front();
  int k = read_terminal(0);
  if (k != 0) peeked.push_back(k);
  return k;
}

// Both next_key() and peek() read through here, so a hang-up ends the program from either, as an
// exception thrown through the caller.
int Screens::Impl::read_terminal(int timeout_ms) {
  const int k = term.read_key(timeout_ms);
  if (k == key::kHangUp) throw ProgramEnd{};
  return k;
}

bool Screens::Impl::is_alert(int key) const {
  // Both ends belong to the range; alert() stores them with the lower one first.
  for (auto [a, b] : alerts)
    if (key >= a && key <= b) return true;
  return false;
}

// Looks up once and does not follow chains: with A to B and B to C, key A gives B.
int Screens::Impl::aliased(int key) const {
  auto it = aliases.find(key);
  return it == aliases.end() ? key : it->second;
}

// --- Screens ---

Screens::Screens(Terminal& terminal, Clock& clock)
    : impl_(std::make_unique<Impl>(terminal, clock)) {}
Screens::~Screens() = default;

// By the time a handler runs, the procedures in progress have been unwound and their ScreenGuards
// have closed their windows. Other exceptions pass through to the caller.
void Screens::run(const std::function<void()>& top) {
  std::function<void()> proc = top;
  for (;;) {
    try {
      proc();
      return;
    } catch (Restart& r) {
      proc = std::move(r.top);
      // Drops windows opened without a guard. Their saved cells are not put back, which is why the
      // screen is blanked below. The before_key_wait hook is kept, as it serves the whole run.
      impl_->windows.clear();
      impl_->alerts.clear();
      impl_->aliases.clear();
      impl_->stuffed.clear();
      impl_->idle = nullptr;
      impl_->hue_set = false;
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) impl_->put(r, c, ' ', 0x07);
      impl_->cursor_visible = false;
      impl_->flush();
      // A restart with an empty function ends the run, after the screen has been blanked.
      if (!proc) return;
    } catch (ProgramEnd&) {
      return;
    }
  }
}

void Screens::restart(std::function<void()> top) {
  throw Restart{std::move(top)};
}
void Screens::end_program() {
  throw ProgramEnd{};
}

void Screens::open(const ScreenDef& def) {
  impl_->open_window(def);
}
void Screens::close() {
  impl_->close_window();
}

namespace {

// Calls fn(i, row, col) for each cell of the window that lies on the
// screen: i its index in the window's saved cells, row/col its screen cell.
template <class Fn>
void each_screen_cell(const ScreenDef& d, Fn fn) {
  // The index counts cells off the screen too, so saving and restoring agree. A window 10 wide at
  // row 0 skips its first row and starts with index 10 at screen row 1.
  for (int r = 1; r <= d.height; ++r)
    for (int c = 1; c <= d.width; ++c) {
      int sr = d.row + r - 1, sc = d.col + c - 1;
      if (sr >= 1 && sr <= kRows && sc >= 1 && sc <= kCols)
        fn(static_cast<size_t>((r - 1) * d.width + (c - 1)), sr, sc);
    }
}

}  // namespace

// The order matters: what lies beneath is saved before anything is drawn, the shadow takes its
// characters from that copy, and paints and then fields go on top.
void Screens::Impl::open_window(const ScreenDef& def) {
  auto w = std::make_unique<Window>();
  // The window keeps its own copy, so the caller's definition may go away while the window is
  // open.
  w->def = def;
  const int H = def.height, W = def.width;
  // A zero or negative size gives an empty save area, and the loops over the window then do
  // nothing.
  w->beneath.assign(static_cast<size_t>(std::max(H, 0) * std::max(W, 0)), Cell{});
  w->beneath_raw.assign(w->beneath.size(), Cell{}.attr);
  each_screen_cell(def, [&](size_t i, int r, int c) {
    w->beneath[i] = cells[r - 1][c - 1];
    w->beneath_raw[i] = raw[r - 1][c - 1];
  });
  // One extra element lets field numbers, which start at 1, index directly; element 0 is unused. A
  // highlight of 0 means that no item has been highlighted yet.
  w->entered.assign(def.fields.size() + 1, false);
  w->highlight.assign(def.fields.size() + 1, 0);

  if (def.clear) {
    // With a shadow the fill stops one row and one column short: a 10 x 20 window fills 9 x 19.
    int fh = def.shadow ? H - 1 : H, fw = def.shadow ? W - 1 : W;
    for (int r = 1; r <= fh; ++r)
      for (int c = 1; c <= fw; ++c) put(def.row + r - 1, def.col + c - 1, ' ', def.base_attr);
  }
  if (def.shadow && H > 0 && W > 0) draw_shadow(*w);
  for (const Paint& p : def.paints) draw_paint(def, p);

  windows.push_back(std::move(w));
  Window& win = *windows.back();
  for (int n = 1; n <= static_cast<int>(def.fields.size()); ++n) draw_field(win, n);
  flush();
}

// The last column below the first row and the last row right of the first
// column: the characters beneath, in 0x08.
void Screens::Impl::draw_shadow(const Window& w) {
  const ScreenDef& d = w.def;
  const int H = d.height, W = d.width;
  for (int r = 2; r <= H; ++r)
    put(d.row + r - 1, d.col + W - 1, w.beneath[(r - 1) * W + W - 1].ch, 0x08);
  for (int c = 2; c <= W; ++c)
    put(d.row + H - 1, d.col + c - 1, w.beneath[(H - 1) * W + c - 1].ch, 0x08);
}

void Screens::Impl::draw_paint(const ScreenDef& d, const Paint& p) {
  // Both origins count from 1, hence the - 1: paint row 1 in a window at row 5 lands on screen row
  // 5.
  const int r0 = d.row + p.row - 1, c0 = d.col + p.col - 1;
  switch (p.kind) {
    case Paint::Kind::kArea:
      for (int r = 0; r < p.height; ++r)
        for (int c = 0; c < p.width; ++c) put(r0 + r, c0 + c, p.ch, p.attr);
      break;
    case Paint::Kind::kDoubleBox:
    case Paint::Kind::kSingleBox:
      draw_box(r0, c0, p);
      break;
    case Paint::Kind::kText:
      put_text(r0, c0, p.text, p.attr);
      break;
  }
}

void Screens::Impl::draw_box(int r0, int c0, const Paint& p) {
  bool dbl = p.kind == Paint::Kind::kDoubleBox;
  // Code page 437 line-drawing characters, double or single.
  uint8_t tl = dbl ? 0xC9 : 0xDA, tr = dbl ? 0xBB : 0xBF, bl = dbl ? 0xC8 : 0xC0,
          br = dbl ? 0xBC : 0xD9, hz = dbl ? 0xCD : 0xC4, vt = dbl ? 0xBA : 0xB3;
  // The last row and column belong to the box: width 10 at column 5 ends at column 14, with
  // horizontal edges in columns 6 to 13 between the corners.
  int r1 = r0 + p.height - 1, c1 = c0 + p.width - 1;
  for (int c = c0 + 1; c < c1; ++c) {
    put(r0, c, hz, p.attr);
    put(r1, c, hz, p.attr);
  }
  for (int r = r0 + 1; r < r1; ++r) {
    put(r, c0, vt, p.attr);
    put(r, c1, vt, p.attr);
  }
  put(r0, c0, tl, p.attr);
  put(r0, c1, tr, p.attr);
  put(r1, c0, bl, p.attr);
  put(r1, c1, br, p.attr);
}

// Cells come back with the translated colours they had at opening, even if the palette has changed
// since. With no window open this does nothing.
void Screens::Impl::close_window() {
  if (windows.empty()) return;
  const Window& w = *windows.back();
  each_screen_cell(w.def, [&](size_t i, int r, int c) {
    cells[r - 1][c - 1] = w.beneath[i];
    raw[r - 1][c - 1] = w.beneath_raw[i];
  });
  // w refers into this window, so it goes only after its cells have been copied back.
  windows.pop_back();
  flush();
}

size_t Screens::depth() const {
  return impl_->windows.size();
}

int Screens::window_row() const {
  return impl_->windows.empty() ? 1 : impl_->windows.back()->def.row;
}
int Screens::window_col() const {
  return impl_->windows.empty() ? 1 : impl_->windows.back()->def.col;
}

int Screens::field() const {
  return impl_->field;
}
int Screens::keycode() const {
  return impl_->keycode;
}
int Screens::choice() const {
  return impl_->choice;
}

void Screens::select(int n) {
  Window* w = impl_->top();
  if (!w) return;
  int count = static_cast<int>(w->def.fields.size());
  // Out-of-range numbers go to the nearest field, and a window without fields gets 1.
  w->current = std::clamp(n, 1, std::max(count, 1));
  // Cancels the automatic pass, so select_all() has to come after select(), not before it.
  w->pass = false;
}

void Screens::select_relative(int k) {
  Window* w = impl_->top();
  if (!w) return;
  // Counts from the field last completed, not from the window's current one: after field 3, -1
  // selects field 2.
  select(impl_->field + k);
}

void Screens::select_all() {
  if (Window* w = impl_->top()) w->pass = true;
}

void Screens::display() {
  Window* w = impl_->top();
  if (!w) return;
  for (int n = 1; n <= static_cast<int>(w->def.fields.size()); ++n) impl_->draw_field(*w, n);
  impl_->flush();
}

void Screens::display(int n) {
  Window* w = impl_->top();
  if (!w || n < 1 || n > static_cast<int>(w->def.fields.size())) return;
  impl_->draw_field(*w, n);
  impl_->flush();
}

void Screens::update() {
  Window* w = impl_->top();
  if (!w) return;
  for (int n = 1; n <= static_cast<int>(w->def.fields.size()); ++n) update(n);
}

// Reads the value back from what the screen shows, for the top window. Fields that are neither
// entry nor menu fields, or have no variable, are left alone.
void Screens::update(int n) {
  Impl& m = *impl_;
  Window* w = m.top();
  if (!w || n < 1 || n > static_cast<int>(w->def.fields.size())) return;
  const Field& f = w->def.fields[n - 1];
  if (const EntryField* e = f.as<EntryField>(); e && e->var) {
    // The field shows what the variable holds once it is complete, so the
    // screen text is the value.
    std::string s;
    for (int i = 0; i < e->width; ++i) {
      int r = m.wrow(*w, f.row), c = m.wcol(*w, f.col) + i;
      // Cells off the screen read as blanks, so the value still has the field's full width.
      s += (r >= 1 && r <= kRows && c >= 1 && c <= kCols)
               ? static_cast<char>(m.cells[r - 1][c - 1].ch)
               : ' ';
    }
    e->var.set(s);
  } else if (const MenuField* menu = f.as<MenuField>(); menu && menu->var && !menu->items.empty()) {
    // The item last highlighted in this window, else the one entry would pick.
    int item = w->highlight[n];
    if (item < 1 || item > static_cast<int>(menu->items.size())) item = m.menu_entry_item(*w, n);
    menu->var.set(menu->items[item - 1].text);
  }
}

// Returns 0 when there is no window or no such field.
int Screens::field_row(int n) const {
  Window* w = impl_->top();
  if (!w || n < 1 || n > static_cast<int>(w->def.fields.size())) return 0;
  return impl_->wrow(*w, w->def.fields[n - 1].row);
}

int Screens::field_col(int n) const {
  Window* w = impl_->top();
  if (!w || n < 1 || n > static_cast<int>(w->def.fields.size())) return 0;
  return impl_->wcol(*w, w->def.fields[n - 1].col);
}

int Screens::list_bar() const {
  Window* w = impl_->top();
  return w ? w->list_bar : 1;
}

void Screens::set_list_bar(int row) {
  if (Window* w = impl_->top()) w->list_bar = std::max(row, 1);
}

void Screens::clear_alerts() {
  impl_->alerts.clear();
}
void Screens::alert(int key) {
  alert(key, key);
}
void Screens::alert(int first, int last) {
  // Further entries are dropped silently once 16 are held. A single key takes one entry, just as a
  // range does.
  if (impl_->alerts.size() < 16)
    impl_->alerts.emplace_back(std::min(first, last), std::max(first, last));
}
void Screens::alias(int from, int to) {
  impl_->aliases[from] = to;
}
void Screens::clear_aliases() {
  impl_->aliases.clear();
}

namespace {

// The scan codes the program stuffs, with their keys.
constexpr std::pair<uint8_t, int> kScanKeys[] = {
    {0x50, key::kDown},  {0x4B, key::kLeft}, {0x4D, key::kRight}, {0x48, key::kUp},
    {0x1C, key::kEnter}, {0x47, key::kHome}, {0x4F, key::kEnd},   {0x49, key::kPgUp},
    {0x51, key::kPgDn},  {0x01, key::kEsc},
};

}  // namespace

void Screens::putkbd(std::string_view bytes) {
  std::deque<int> keys;
  // Takes whole groups of three and ignores an incomplete one at the end. The third byte is not
  // looked at.
  for (size_t i = 0; i + 2 < bytes.size(); i += 3) {
    uint8_t lead = static_cast<uint8_t>(bytes[i]), scan = static_cast<uint8_t>(bytes[i + 1]);
    // A nonzero lead byte is the character itself. For example 00 50 00 0D 00 00 queues Down and
    // then Enter.
    if (lead != 0) {
      keys.push_back(lead == 13 ? key::kEnter : lead == 27 ? key::kEsc : lead);
      continue;
    }
    // A scan code the program never stuffs is dropped.
    for (auto [code, k] : kScanKeys)
      if (code == scan) keys.push_back(k);
  }
  // New keys go behind those already stuffed, so successive calls keep their order.
  impl_->stuffed.insert(impl_->stuffed.end(), keys.begin(), keys.end());
}

int Screens::peek_key() {
  return impl_->peek();
}
int Screens::read_key() {
  return impl_->next_key();
}
bool Screens::key_waiting() {
  return impl_->peek() != 0;
}
void Screens::hold_end(bool held) {
  int& n = impl_->end_holds;
  const bool was = n > 0;
  // Clamped at 0, so a surplus release cannot cancel a later hold.
  n = held ? n + 1 : std::max(n - 1, 0);
  // The terminal is told only when the count leaves or reaches 0: hold, hold, release, release
  // sends true at the first call and false at the last.
  if (was != (n > 0)) impl_->term.hold_end(n > 0);
}

void Screens::set_before_key_wait(std::function<void()> hook) {
  impl_->before_key_wait = std::move(hook);
}

// Presents even while keys are queued, which flush() would not do.
void Screens::refresh() {
  impl_->present();
  impl_->term.send_now();
}

void Screens::set_idle(std::function<void()> proc, int seconds) {
  impl_->idle = std::move(proc);
  impl_->idle_seconds = seconds;
  // The period starts now, although next_key() runs the procedure on entry in any case.
  impl_->idle_last = int64_t{impl_->clock.today()} * 86400 + impl_->clock.seconds_of_day();
}

void Screens::show(int row, int col, std::string_view value, int width) {
  Impl& m = *impl_;
  for (int i = 0; i < width; ++i) {
    int c = col + i;
    if (row < 1 || row > kRows || c < 1 || c > kCols) continue;
    uint8_t ch = i < static_cast<int>(value.size()) ? static_cast<uint8_t>(value[i]) : ' ';
    // With a hue set, put() writes the colour as well. Otherwise only the character changes, and
    // both colour layers keep what the cell had.
    if (m.hue_set)
      m.put(row, c, ch, m.hue);
    else
      m.cells[row - 1][c - 1].ch = ch;
  }
  m.flush();
}

void Screens::set_hue(int fg, int bg) {
  impl_->hue_set = true;
  // The background keeps 4 bits, and its top bit lands on the blink bit: foreground 14 on 1 gives
  // 0x1E, on 9 gives 0x9E, the same colours blinking.
  impl_->hue = static_cast<uint8_t>(((bg & 15) << 4) | (fg & 15));
}
void Screens::clear_hue() {
  impl_->hue_set = false;
}
void Screens::set_colors(int fg, int bg) {
  impl_->colors = static_cast<uint8_t>(((bg & 15) << 4) | (fg & 15));
}

void Screens::blank(int row, int col, int height, int width) {
  for (int r = row; r < row + height; ++r)
    for (int c = col; c < col + width; ++c) impl_->put(r, c, ' ', impl_->colors);
  impl_->flush();
}

void Screens::blank_screen() {
  blank(1, 1, kRows, kCols);
}

void Screens::scroll(int row, int col, int height, int width, int lines) {
  Impl& m = *impl_;
  // Clipped to the screen first, because the row copies below index the grid directly instead of
  // going through put().
  int r0 = std::max(row, 1), c0 = std::max(col, 1);
  int r1 = std::min(row + height - 1, kRows), c1 = std::min(col + width - 1, kCols);
  if (r0 > r1 || c0 > c1 || lines == 0) return;
  // The lines that come in take the colour of the area's own cells.
  auto fill_row = [&](int r) {
    for (int c = c0; c <= c1; ++c) m.cells[r - 1][c - 1].ch = ' ';
  };
  // Copies both layers unchanged, so moved cells are not translated a second time.
  auto move_row = [&](int to, int from) {
    for (int c = c0; c <= c1; ++c) {
      m.cells[to - 1][c - 1] = m.cells[from - 1][c - 1];
      m.raw[to - 1][c - 1] = m.raw[from - 1][c - 1];
    }
  };
  if (lines > 0) {
    for (int r = r0; r <= r1; ++r) {
      if (r + lines <= r1)
        move_row(r, r + lines);
      else
        fill_row(r);
    }
  } else {
    int n = -lines;
    // Moving down has to start at the bottom for the same reason: with lines -2, row 10 takes row
    // 8, and rows 6 and 5 are blanked.
    for (int r = r1; r >= r0; --r) {
      if (r - n >= r0)
        move_row(r, r - n);
      else
        fill_row(r);
    }
  }
  m.flush();
}

void Screens::hide_cursor() {
  impl_->cursor_visible = false;
}
// Sets state that goes out with the next present(); nothing is sent from here.
void Screens::place_cursor(int row, int col) {
  impl_->cursor_row = std::clamp(row, 1, kRows);
  impl_->cursor_col = std::clamp(col, 1, kCols);
  impl_->cursor_visible = true;
}
void Screens::beep() {
  impl_->term.beep();
}
// Affects later writes only. Cells already in the grid keep the colours they were translated to.
void Screens::set_palette(const Palette& palette) {
  impl_->pal = palette;
}
const Palette& Screens::palette() const {
  return impl_->pal;
}
// Positions off the screen give the nearest edge cell, so the reference is valid for any
// arguments.
const Cell& Screens::cell(int row, int col) const {
  return impl_->cells[std::clamp(row, 1, kRows) - 1][std::clamp(col, 1, kCols) - 1];
}

int32_t Screens::today() {
  return impl_->clock.today();
}
int32_t Screens::seconds_of_day() {
  return impl_->clock.seconds_of_day();
}

ScreenGuard::ScreenGuard(Screens& s, const ScreenDef& def) : s_(s) {
  s_.open(def);
  // Read after opening, so it is this window's own level, which the destructor closes down to and
  // includes.
  depth_ = s_.depth();
}

// For a guard at depth 2 with two more windows left open, the loop closes at depths 4, 3 and 2 and
// leaves 1.
ScreenGuard::~ScreenGuard() {
  // Windows opened above this one and left open by an unwinding procedure
  // go with it; a window already dropped (by a restart) is left alone.
  while (s_.depth() >= depth_ && s_.depth() > 0) s_.close();
}

}  // namespace parcelo
