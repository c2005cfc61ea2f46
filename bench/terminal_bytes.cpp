// What the real terminal layer writes, on a pseudo-terminal.
//
// Keys: the whole program (shell, lists, forms, the screen services and
// TtyTerminal) is driven key by key through a tour of the main bar, a
// pull-down, the recipient list (Down, Up, PgDn, PgUp, Ctrl-PgDn, Ctrl-PgUp,
// locate letters), a recipient form (typing) and back. For each key: the
// bytes and write() calls the program sent, against the bytes of one update
// from the frame before the key to the frame after it (the same terminal
// layer presenting just those two frames). The tour runs twice in this
// process: as the terminal once wrote (every present at once:
// TtyTerminal::draw_each_present) and as it writes now (at key waits only).
//
// Idle: the parcelo binary itself on a pseudo-terminal, waiting on the main
// screen: its wake-ups per second (the kernel's count of voluntary context
// switches) and the bytes per second it writes (the clock).
//
// Highlight: one list highlight move against a full repaint, the cell diff.
//
// PARCELO_BENCH_SMALL=1: a shorter list and a shorter idle watch.
#include "terminal_bytes.h"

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

// --- What the program's thread writes to the terminal, and when it sleeps ---
// write() and poll() of this program pass through here: TtyTerminal's own
// calls bind to these at link time, ncurses' through the dynamic linker.

namespace parcelo {
thread_local bool t_program = false;
std::atomic<dev_t> g_pty{0};
std::atomic<long> g_bytes{0}, g_writes{0};
std::atomic<void (*)()> g_on_sleep{nullptr};
}  // namespace parcelo

using parcelo::g_bytes;
using parcelo::g_on_sleep;
using parcelo::g_pty;
using parcelo::g_writes;
using parcelo::t_program;

extern "C" ssize_t __write(int fd, const void* buf, size_t n);

extern "C" ssize_t write(int fd, const void* buf, size_t n) {
  const ssize_t w = __write(fd, buf, n);
  if (t_program && w > 0) {
    const int saved = errno;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == g_pty.load()) {
      g_bytes += w;
      ++g_writes;
    }
    errno = saved;
  }
  return w;
}

extern "C" int poll(struct pollfd* fds, nfds_t n, int timeout) {
  if (t_program && timeout != 0)
    if (auto f = g_on_sleep.load()) f();
  return __poll(fds, n, timeout);
}

namespace parcelo {

bool small_run() {
  return std::getenv("PARCELO_BENCH_SMALL") != nullptr;
}

Frame frame_of(const Cell (&cells)[kRows][kCols], int row, int col, bool visible) {
  Frame f(&cells[0][0], &cells[0][0] + kRows * kCols);
  f.push_back(Cell{static_cast<uint8_t>(row), static_cast<uint8_t>(col)});
  f.push_back(Cell{static_cast<uint8_t>(visible), 0});
  return f;
}

bool make_data(int n) {
  if (!install_data_file(testing::current_data(), fed_ctl_file()).ok()) return false;
  {
    Record ctl(fed_ctl_file());
    DataFile file(testing::current_data(), fed_ctl_file(), ctl);
    Status st = file.share();
    ctl.set(Ctl::DEVICE, "PRN");
    if (st.ok()) st = file.add();
    if (!st.ok()) return false;
  }
  Record r(fed_to_file());
  DataFile f(testing::current_data(), fed_to_file(), r);
  f.create().ignore();  // a failure shows when the records go in
  f.close();
  try {
    testing::add_records(fed_to_file(), n, [](Record& rec, int64_t i) {
      // Names over the alphabet, so that a locate letter moves the list.
      rec.set(Rec::R_NAME, std::string(1, static_cast<char>('A' + (i + 1) * 7 % 26)) + "ecipient " +
                               std::to_string(i + 1));
      rec.set(Rec::R_PHONE, "000 000-0000");
      rec.set(Rec::R_COMPANY, "Company " + std::to_string(i + 1));
      rec.set(Rec::R_STREET, std::to_string(i + 1) + " Main St");
      rec.set(Rec::R_CITY, "Springfield");
      rec.set(Rec::R_STATE, "IL");
      rec.set(Rec::R_ZIP, "62701");
    });
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

IdleFigures g_idle;

}  // namespace parcelo

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  parcelo::print_tours();
  if (parcelo::g_idle.error.empty() && parcelo::g_idle.wakeups_per_s > 0)
    std::printf("idle main screen: %.1f wake-ups/s (aim <= 2), %.0f bytes/s\n",
                parcelo::g_idle.wakeups_per_s, parcelo::g_idle.bytes_per_s);
  benchmark::Shutdown();
  return 0;
}
