// tty-probe: shows a fixed screen on the real terminal (boxes, shades, the
// small square, the arrows, the colours) and the last key code read on
// row 25 as "KEY nnn #n" (n counts the keys), until Ctrl-Esc (or its
// fall-back Ctrl-X); "READY" there before the first key. After Ins the cursor shows at row 25,
// column 20. The terminal's end-to-end tests drive it in tmux. With --fail, the key T ends it by an
// uncaught exception and S by a segmentation fault, to show the terminal restored on those paths
// too.
#include <signal.h>
#include <stdio.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "screen/terminal.h"
#include "terminal/tty_terminal.h"

namespace {

using parcelo::Cell;
using parcelo::kCols;
using parcelo::kRows;

Cell screen[kRows][kCols];

void put(int row, int col, uint8_t attr, std::string_view cp437) {
  for (char ch : cp437) {
    if (col > kCols) break;
    screen[row - 1][col - 1] = Cell{static_cast<uint8_t>(ch), attr};
    ++col;
  }
}

void fill(int row, int col, int width, uint8_t attr, uint8_t ch) {
  put(row, col, attr, std::string(static_cast<size_t>(width), static_cast<char>(ch)));
}

void box(int row, int col, int height, int width, uint8_t attr, bool dbl) {
  const uint8_t h = dbl ? 0xCD : 0xC4, v = dbl ? 0xBA : 0xB3;
  fill(row, col, width, attr, h);
  fill(row + height - 1, col, width, attr, h);
  for (int r = row + 1; r < row + height - 1; ++r) {
    fill(r, col, 1, attr, v);
    fill(r, col + width - 1, 1, attr, v);
  }
  fill(row, col, 1, attr, dbl ? 0xC9 : 0xDA);
  fill(row, col + width - 1, 1, attr, dbl ? 0xBB : 0xBF);
  fill(row + height - 1, col, 1, attr, dbl ? 0xC8 : 0xC0);
  fill(row + height - 1, col + width - 1, 1, attr, dbl ? 0xBC : 0xD9);
}

void paint() {
  for (auto& row : screen)
    for (auto& c : row) c = Cell{' ', 0x07};
  fill(1, 1, kCols, 0x1F, ' ');
  put(1, 3, 0x1F, "Terminal probe");
  box(3, 2, 5, 20, 0x1E, true);
  put(4, 4, 0x1E, "Double box");
  box(3, 30, 5, 20, 0x07, false);
  fill(5, 30, 1, 0x07, 0xC3);  // T-junctions of a divider
  fill(5, 31, 18, 0x07, 0xC4);
  fill(5, 49, 1, 0x07, 0xB4);
  put(9, 2, 0x07, "\xB0\xB1\xB2\xDB\xFE\x18\x19\x1A\x1B");
  // Foregrounds 0-15 on black, then backgrounds 0-7 under bright white.
  for (int i = 0; i < 16; ++i)
    put(11, 2 + i, static_cast<uint8_t>(i), std::string(1, "0123456789ABCDEF"[i]));
  for (int i = 0; i < 8; ++i)
    put(12, 2 + i, static_cast<uint8_t>(i * 16 + 15), std::string(1, '0' + i));
  put(13, 2, 0x8E, "Blink");
  put(kRows, 1, 0x07, "READY");  // the last row sent: the whole screen is up
}

}  // namespace

int main(int argc, char** argv) {
  const bool fail = argc > 1 && std::strcmp(argv[1], "--fail") == 0;
  std::unique_ptr<parcelo::TtyTerminal> term;
  if (const parcelo::Status st = parcelo::TtyTerminal::open(term); !st.ok()) {
    fprintf(stderr, "tty-probe: %s\n", st.text().c_str());
    return 2;
  }
  paint();
  int count = 0;
  bool cursor = false;
  for (;;) {
    term->present(screen, kRows, 20, cursor);
    int k = term->read_key(-1);
    if (k == parcelo::key::kHangUp) break;
    if (k == 0) continue;
    ++count;
    cursor = k == parcelo::key::kIns;
    fill(kRows, 1, kCols, 0x07, ' ');
    put(kRows, 1, 0x70, "KEY " + std::to_string(k) + " #" + std::to_string(count));
    if (k == parcelo::key::kCtrlEsc) break;
    if (fail && k == 'T') throw std::runtime_error("probe failure");
    if (fail && k == 'S') raise(SIGSEGV);
  }
  return 0;
}
