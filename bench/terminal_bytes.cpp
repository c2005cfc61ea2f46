// Bytes the real terminal sends for one keystroke that moves a highlight
// (two rows of a list change colour) against a full repaint of the screen,
// counted on a pseudo-terminal. The ratio is the figure of merit: under a
// tenth means only the changed cells go out.
#include <benchmark/benchmark.h>
#include <pty.h>
#include <stdio.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "services/terminal.h"
#include "services/tty_terminal.h"

namespace parcelo {
namespace {

// Reads everything the terminal writes; a marker written after each step
// tells when all of that step's bytes are in.
class PtyCounter {
 public:
  PtyCounter() {
    struct winsize ws {};
    ws.ws_row = kRows;
    ws.ws_col = kCols;
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) return;
    reader_ = std::thread([this] { read_loop(); });
  }
  ~PtyCounter() {
    if (slave_ >= 0) close(slave_);
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return slave_ >= 0; }
  int slave() const { return slave_; }

  // Bytes written since the last call.
  size_t take() {
    static const std::string kMarker = "\x01\x02pty-mark\x02\x01";
    [[maybe_unused]] ssize_t w = write(slave_, kMarker.data(), kMarker.size());
    std::unique_lock<std::mutex> lock(mu_);
    size_t at = std::string::npos;
    cv_.wait(lock, [&] { return (at = seen_.find(kMarker)) != std::string::npos || done_; });
    if (at == std::string::npos) return 0;
    seen_.erase(0, at + kMarker.size());
    return at;
  }

 private:
  void read_loop() {
    char buf[8192];
    for (;;) {
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      std::lock_guard<std::mutex> lock(mu_);
      seen_.append(buf, static_cast<size_t>(n));
      cv_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mu_);
    done_ = true;
    cv_.notify_all();
  }

  int master_ = -1, slave_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string seen_;
  bool done_ = false;
};

// A list window like the recipient list: a title bar, a double box, twelve
// rows of names with a highlight bar on row `bar`, key hints below.
void list_screen(Cell (&cells)[kRows][kCols], int bar) {
  auto put = [&](int row, int col, uint8_t attr, const std::string& s) {
    for (size_t i = 0; i < s.size() && col + static_cast<int>(i) <= kCols; ++i)
      cells[row - 1][col - 1 + i] = Cell{static_cast<uint8_t>(s[i]), attr};
  };
  for (int r = 1; r <= kRows; ++r) put(r, 1, 0x17, std::string(kCols, '\xB1'));
  put(1, 1, 0x70, std::string(kCols, ' '));
  put(1, 3, 0x70, "Print Labels   Recipients   Senders   Options   Quit");
  put(4, 10, 0x1E, "\xC9" + std::string(58, '\xCD') + "\xBB");
  for (int i = 0; i < 12; ++i) {
    std::string name = "Recipient number " + std::to_string(i + 1) + ", Some Street " +
                       std::to_string(100 + i * 7) + ", Town";
    name.resize(56, ' ');
    put(5 + i, 10, 0x1E, "\xBA");
    put(5 + i, 11, i + 1 == bar ? 0x70 : 0x1F, " " + name + " ");
    put(5 + i, 69, 0x1E, "\xBA");
  }
  put(17, 10, 0x1E, "\xC8" + std::string(58, '\xCD') + "\xBC");
  put(19, 12, 0x1A, "Enter: print   Esc: done   Ins: add   Del: delete");
  put(25, 1, 0x30, std::string(kCols, ' '));
  put(25, 2, 0x30, "F1 Help");
}

int64_t rounds() {
  return std::getenv("PARCELO_BENCH_SMALL") ? 5 : 200;
}

void BM_HighlightMoveAgainstRepaint(benchmark::State& state) {
  PtyCounter pty;
  std::string error;
  std::unique_ptr<TtyTerminal> term;
  if (pty.ok()) term = TtyTerminal::open_fds(pty.slave(), pty.slave(), "xterm-256color", &error);
  if (!term) {
    state.SkipWithError(("no pseudo-terminal: " + error).c_str());
    return;
  }
  static Cell cells[kRows][kCols];
  int bar = 1;
  list_screen(cells, bar);
  term->present(cells, kRows, 1, false);
  pty.take();
  size_t moved = 0, full = 0, same = 0, moves = 0, repaints = 0;
  for (auto _ : state) {
    bar = bar % 12 + 1;
    list_screen(cells, bar);
    term->present(cells, kRows, 1, false);
    moved += pty.take();
    ++moves;
    // The screen services present on every poll for keys; nothing changed.
    term->present(cells, kRows, 1, false);
    same += pty.take();
    term->redraw();
    full += pty.take();
    ++repaints;
  }
  double move_bytes = static_cast<double>(moved) / static_cast<double>(moves);
  double full_bytes = static_cast<double>(full) / static_cast<double>(repaints);
  state.counters["move_bytes"] = move_bytes;
  state.counters["repaint_bytes"] = full_bytes;
  state.counters["ratio"] = move_bytes / full_bytes;
  state.counters["unchanged_bytes"] = static_cast<double>(same) / static_cast<double>(moves);
}
BENCHMARK(BM_HighlightMoveAgainstRepaint)->Iterations(rounds())->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace parcelo

BENCHMARK_MAIN();
