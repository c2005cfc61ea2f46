// The idle and highlight figures of the terminal-bytes benchmark
// (terminal_bytes.cpp).
#include <benchmark/benchmark.h>
#include <errno.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "forms/devices.h"
#include "forms/program.h"
#include "recfile/record_file.h"
#include "screen/screen.h"
#include "screen/terminal.h"
#include "shell/shell.h"
#include "support/bulk_records.h"
#include "support/script_terminal.h"
#include "support/temp_dir.h"
#include "terminal/tty_terminal.h"
#include "terminal_bytes.h"

namespace parcelo {
namespace {

// --- Idle: the parcelo binary waiting on its main screen ---

// The times the process went to sleep and was woken, over all its threads.
long voluntary_switches(pid_t pid) {
  // The counts in /proc are running totals for each thread, so the sum is of use only as the
  // difference between two calls. With `ec`, a task directory that cannot be opened gives an empty
  // walk and 0 instead of an exception.
  long n = 0;
  std::error_code ec;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream in(task.path() / "status");
    std::string line;
    // The label must start the line, which keeps the nonvoluntary_ctxt_switches line out. Its
    // length with the colon is 24, and atol skips the blank space before the number.
    while (std::getline(in, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) n += std::atol(line.c_str() + 24);
  }
  return n;
}

// Runs the binary on a pseudo-terminal of its own, waits for its main screen and then measures one
// window of `seconds`. A failure comes back in `error` with both rates left at 0.
IdleFigures watch_idle(double seconds) {
  IdleFigures out;
  testing::TempDir dir;
  if (!make_data(10)) {
    out.error = "cannot make the data files";
    return out;
  }
  struct winsize ws {};
  ws.ws_row = kRows;
  ws.ws_col = kCols;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    out.error = "forkpty failed";
    return out;
  }
  if (pid == 0) {
    setenv("TERM", "xterm-256color", 1);
    execl(PARCELO_BINARY, PARCELO_BINARY, static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit skips the exit handlers and stdio buffers inherited
    // from the benchmark; the parent then reports that the main screen never showed.
    _exit(127);
  }
  std::string seen;
  // Returns the bytes read in `s` seconds and adds them to `seen`. The output has to be drained
  // even when nobody looks at it, or the child would block in a write once the pseudo-terminal's
  // buffer is full.
  auto read_for = [&](double s) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(s);
    long got = 0;
    char buf[8192];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
      // The cast drops fractions, so less than one millisecond left counts as 0 and ends the loop.
      if (left <= 0) break;
      struct pollfd p = {master, POLLIN, 0};
      if (__poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      got += n;
      seen.append(buf, static_cast<size_t>(n));
      // Bounds the memory; the tail that stays lets a phrase split between two reads still be
      // found.
      if (seen.size() > (1 << 20)) seen.erase(0, seen.size() - 4096);
    }
    return got;
  };
  // The main screen is up once the hint box's last words are: then it waits.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (seen.find("pull down menus") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    read_for(0.1);
  if (seen.find("pull down menus") == std::string::npos) {
    out.error = "the main screen never showed";
  } else {
    read_for(1.1);  // settled: the first clock update is out
    // The two counts enclose the window in which the bytes are read, so start-up drops out: 20
    // switches in 10 seconds give 2 wakeups per second.
    const long s0 = voluntary_switches(pid);
    const long bytes = read_for(seconds);
    const long s1 = voluntary_switches(pid);
    out.wakeups_per_s = static_cast<double>(s1 - s0) / seconds;
    out.bytes_per_s = static_cast<double>(bytes) / seconds;
  }
  kill(pid, SIGTERM);
  // Drains what the child writes on its way out, so that a full buffer does not hold it up while
  // waitpid, which has no time limit, waits for it.
  read_for(0.5);
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  return out;
}

void BM_IdleMainScreen(benchmark::State& state) {
  IdleFigures f;
  for (auto _ : state) f = watch_idle(small_run() ? 2.0 : 10.0);
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  state.counters["wakeups_per_s"] = f.wakeups_per_s;
  state.counters["bytes_per_s"] = f.bytes_per_s;
  g_idle = f;
}
BENCHMARK(BM_IdleMainScreen)->Iterations(1)->Unit(benchmark::kMillisecond);

// --- Highlight: the cell diff against a full repaint ---

// A list window like the recipient list: a title bar, a double box, twelve
// rows of names with a highlight bar on row `bar`, key hints below.
void list_screen(Cell (&cells)[kRows][kCols], int bar) {
  // Rows and columns count from 1, and text past column 80 is cut; the row is not checked. A
  // string put at column 3 starts in cells[row - 1][2].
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
    // Pads or cuts to 56, so that with a blank on each side the text fills the 58 columns 11 to 68
    // between the borders.
    name.resize(56, ' ');
    put(5 + i, 10, 0x1E, "\xBA");
    // The bar differs from a plain row only in its attribute, so one move changes 58 cells in each
    // of two rows, 116 in all.
    put(5 + i, 11, i + 1 == bar ? 0x70 : 0x1F, " " + name + " ");
    put(5 + i, 69, 0x1E, "\xBA");
  }
  put(17, 10, 0x1E, "\xC8" + std::string(58, '\xCD') + "\xBC");
  put(19, 12, 0x1A, "Enter: print   Esc: done   Ins: add   Del: delete");
  put(25, 1, 0x30, std::string(kCols, ' '));
  put(25, 2, 0x30, "F1 Help");
}

void BM_HighlightMoveAgainstRepaint(benchmark::State& state) {
  Pty pty;
  std::unique_ptr<TtyTerminal> term;
  t_program = true;
  g_pty = pty.rdev();
  const Status st = pty.ok()
                        ? TtyTerminal::open_fds(pty.slave(), pty.slave(), "xterm-256color", term)
                        : Status::failed("not made");
  if (!st.ok()) {
    t_program = false;
    state.SkipWithError(("no pseudo-terminal: " + st.text()).c_str());
    return;
  }
  static Cell cells[kRows][kCols];
  int bar = 1;
  list_screen(cells, bar);
  // The first full paint is sent before the loop, so that the first pass already measures a move.
  term->present(cells, kRows, 1, false);
  term->send_now();
  long moved = 0, full = 0, same = 0, moves = 0;
  for (auto _ : state) {
    bar = bar % 12 + 1;
    list_screen(cells, bar);
    long b0 = g_bytes;
    term->present(cells, kRows, 1, false);
    term->send_now();
    moved += g_bytes - b0;
    ++moves;
    b0 = g_bytes;
    term->present(cells, kRows, 1, false);  // nothing changed
    term->send_now();
    same += g_bytes - b0;
    b0 = g_bytes;
    term->redraw();
    full += g_bytes - b0;
  }
  // Destroyed while the pseudo-terminal is still open and its reader still drains it.
  term.reset();
  t_program = false;
  const double m = static_cast<double>(moves);
  state.counters["move_bytes"] = static_cast<double>(moved) / m;
  state.counters["repaint_bytes"] = static_cast<double>(full) / m;
  state.counters["ratio"] = static_cast<double>(moved) / static_cast<double>(full);
  state.counters["unchanged_bytes"] = static_cast<double>(same) / m;
}
BENCHMARK(BM_HighlightMoveAgainstRepaint)
    ->Iterations(small_run() ? 5 : 200)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace parcelo
