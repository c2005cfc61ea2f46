// The key tour of the terminal-bytes benchmark (terminal_bytes.cpp).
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

// Refuses every output and leaves `out` as it was, so the tour runs without a printer or an output
// file.
class NoDevices : public Devices {
 public:
  Status open(std::string_view, bool, std::unique_ptr<OutputDevice>&) override {
    return Status::failed("NO DEVICE");
  }
  Status standard_printer(std::unique_ptr<OutputDevice>&) override {
    return Status::failed("NO DEVICE");
  }
};

// The names label the table's rows and may repeat; print_tours() also finds the two paging keys by
// them. The bytes are what the program reads for one key press.
struct Key {
  const char* name;
  const char* bytes;
};

// From the main screen and back to it.
const std::vector<Key>& tour() {
  // The order matters: each key acts on the screen the one before it left, and print_tours() pairs
  // keys and results by index.
  static const std::vector<Key> keys = {
      {"bar Right", "\x1b[C"},      {"bar Right", "\x1b[C"},
      {"bar Left", "\x1b[D"},       {"bar Left", "\x1b[D"},
      {"pull-down open", "\r"},     {"pull-down Down", "\x1b[B"},
      {"pull-down Down", "\x1b[B"}, {"list open", "\r"},
      {"list Down", "\x1b[B"},      {"list Down", "\x1b[B"},
      {"list Up", "\x1b[A"},        {"PgDn", "\x1b[6~"},
      {"PgDn", "\x1b[6~"},          {"PgUp", "\x1b[5~"},
      {"Ctrl-PgDn", "\x1b[6;5~"},   {"Ctrl-PgUp", "\x1b[5;5~"},
      {"locate letter", "m"},       {"locate letter", "a"},
      {"form open", "\r"},          {"form typing", "x"},
      {"form typing", "y"},         {"form Down", "\x1b[B"},
      {"form typing", "5"},         {"form close", "\x1b[27;5;27~"},  // Ctrl-Esc: abort
      {"list close", "\x1b"},       {"pull-down close", "\x1b"},
  };
  return keys;
}

// `before` is the frame at rest when the key was typed, `after` the one showing when the program
// slept again.
struct KeyFigures {
  long bytes = 0, writes = 0;
  Frame before, after;
};

// The program on a pseudo-terminal, in a thread of its own; the caller
// types keys and learns when the program sleeps again.
class ProgramOnPty {
 public:
  explicit ProgramOnPty(bool eager) {
    if (!pty_.ok()) return;
    // The counted device, the object and the hook are all set before the thread starts, so that
    // the program's first sleep is not missed. wait_sleep(0) waits for that sleep, which comes
    // before any key.
    g_pty = pty_.rdev();
    current_ = this;
    g_on_sleep = &ProgramOnPty::sleeping;
    thread_ = std::thread([this, eager] { run(eager); });
    ok_ = wait_sleep(0);
  }
  ~ProgramOnPty() {
    if (thread_.joinable()) {
      // Set before the byte is typed, so that read_key() finds it set when it wakes and returns a
      // hang-up. The hook is cleared only after the join, since the program's thread may use it
      // until then.
      end_ = true;
      pty_.type("x");  // wakes the wait; the key is not handed over
      thread_.join();
    }
    g_on_sleep = nullptr;
    current_ = nullptr;
  }
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

  // Types `bytes` (one key) and waits until the program sleeps again.
  bool key(const std::string& bytes, KeyFigures& out) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      out.before = at_sleep_;
    }
    // Read while the program sleeps and before the key is typed, so that the whole answer to the
    // key falls between the two readings.
    const long b0 = g_bytes, w0 = g_writes;
    // Goes up by one for each call, so `bytes` must make up exactly one key: the three bytes of an
    // arrow count once, as read_key() hands them over as one code.
    ++typed_;
    pty_.type(bytes);
    if (!wait_sleep(typed_)) return false;
    out.bytes = g_bytes - b0;
    out.writes = g_writes - w0;
    std::lock_guard<std::mutex> lock(mu_);
    out.after = at_sleep_;
    return true;
  }
  std::string row(int r) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::string s;
    // Frames are stored row after row: row 2 starts at cell 80.
    for (int c = 0; c < kCols; ++c) s += cp437_to_utf8(at_sleep_[(r - 1) * kCols + c].ch);
    return s;
  }

 private:
  // Forwards to the real terminal; notes each frame and each key.
  class Observed : public Terminal {
   public:
    Observed(ProgramOnPty& o, TtyTerminal& t) : o_(o), t_(t) {}
    void present(const Cell (&cells)[kRows][kCols], int row, int col, bool visible) override {
      {
        // The lock ends before the call to the real terminal. sleeping() takes the same mutex,
        // which is not recursive, so it must not be held where the hook could run.
        std::lock_guard<std::mutex> lock(o_.mu_);
        o_.presented_ = frame_of(cells, row, col, visible);
      }
      t_.present(cells, row, col, visible);
    }
    void send_now() override { t_.send_now(); }
    int read_key(int timeout_ms) override {
      // Tested before the wait so as not to sleep again once the end is asked for, and after it so
      // that the key that woke the wait is dropped.
      if (o_.end_) return key::kHangUp;
      const int k = t_.read_key(timeout_ms);
      if (o_.end_) return key::kHangUp;
      // A 0 means no key came, so a wake-up for a timeout does not count as a delivered key.
      if (k != 0) {
        std::lock_guard<std::mutex> lock(o_.mu_);
        ++o_.delivered_;
      }
      return k;
    }
    void beep() override { t_.beep(); }

   private:
    ProgramOnPty& o_;
    TtyTerminal& t_;
  };

  void run(bool eager) {
    // The flag is thread_local, so it has to be set here, on the program's own thread.
    t_program = true;
    std::unique_ptr<TtyTerminal> tty;
    if (const Status st = TtyTerminal::open_fds(pty_.slave(), pty_.slave(), "xterm-256color", tty);
        !st.ok()) {
      std::lock_guard<std::mutex> lock(mu_);
      error_ = "no pseudo-terminal: " + st.text();
      // Lets wait_sleep() return at once instead of running out its 30 seconds.
      failed_ = true;
      cv_.notify_all();
      return;
    }
    tty->draw_each_present(eager);
    Observed term(*this, *tty);
    // A fixed date and time, so that both tours start from the same clock whenever the benchmark
    // is run.
    FakeClock clock(day_number(1994, 12, 20), 10 * 3600);
    Screens scr(term, clock);
    NoDevices devices;
    // As the program's main() does it.
    DataDirectory& data = testing::current_data();
    data.defer_read_ends(true);
    scr.set_before_key_wait([&data] { data.end_reads(); });
    {
      // The block destroys the Shell and the Program, with its data files, before the deferring of
      // read ends is switched off.
      Program program(scr, devices, data);
      Shell shell(program);
      scr.run([&shell] { shell.parcel01(); });
    }
    data.defer_read_ends(false);
    std::lock_guard<std::mutex> lock(mu_);
    failed_ = true;  // ended: no more sleeps
    cv_.notify_all();
  }

  // Static because g_on_sleep holds a plain function pointer; the object is found through
  // current_, so only one ProgramOnPty can be in use at a time.
  static void sleeping() {
    ProgramOnPty* o = current_;
    if (!o) return;
    std::lock_guard<std::mutex> lock(o->mu_);
    // Takes the last frame presented, so frames replaced before the sleep do not show up in the
    // results.
    o->at_sleep_ = o->presented_;
    o->slept_after_ = o->delivered_;
    o->cv_.notify_all();
  }

  bool wait_sleep(int64_t keys) {
    std::unique_lock<std::mutex> lock(mu_);
    // Waits for a sleep that came after at least `keys` delivered keys. With 3 typed, a sleep
    // noted after 2, such as one following a timeout, does not end the wait. The end of the
    // program does, and then the result is false.
    bool got = cv_.wait_for(lock, std::chrono::seconds(30),
                            [&] { return failed_ || slept_after_ >= keys; });
    if (!got && error_.empty()) error_ = "the program did not wait for a key again";
    if (failed_ && error_.empty()) error_ = "the program ended";
    return got && !failed_;
  }

  static inline ProgramOnPty* current_ = nullptr;
  Pty pty_;
  std::thread thread_;
  // Atomic because the caller sets it and the program's thread reads it without mu_.
  std::atomic<bool> end_{false};
  mutable std::mutex mu_;
  std::condition_variable cv_;
  Frame presented_, at_sleep_;
  // slept_after_ starts at -1 so that wait_sleep(0) is not met before the first real sleep. typed_
  // is used by the caller's thread alone.
  int64_t delivered_ = 0, slept_after_ = -1, typed_ = 0;
  bool failed_ = false, ok_ = false;
  std::string error_;
};

struct TourResult {
  std::vector<KeyFigures> keys;
  std::string error;
};

TourResult run_tour(bool eager) {
  TourResult out;
  // Declared before the program, so it is destroyed after the program's thread has been joined.
  testing::TempDir dir;
  if (!make_data(small_run() ? 60 : 400)) {
    out.error = "cannot make the data files";
    return out;
  }
  ProgramOnPty program(eager);
  if (!program.ok()) {
    out.error = program.error();
    return out;
  }
  const bool show = std::getenv("PARCELO_BENCH_SHOW") != nullptr;
  for (const Key& k : tour()) {
    KeyFigures f;
    if (!program.key(k.bytes, f)) {
      // The tour stops at the first key that fails, as the later keys depend on the screen it
      // should have led to.
      out.error = std::string("at ") + k.name + ": " + program.error();
      return out;
    }
    if (show) {
      std::printf("--- %s: %ld bytes, %ld writes\n", k.name, f.bytes, f.writes);
      for (int r = 1; r <= kRows; ++r) std::printf("%s\n", program.row(r).c_str());
    }
    out.keys.push_back(std::move(f));
  }
  return out;
}

// The bytes of one update from `before` to `after` on a fresh terminal.
std::vector<long> one_update_bytes(const std::vector<KeyFigures>& keys) {
  std::vector<long> out;
  Pty pty;
  t_program = true;  // count this thread's writes
  g_pty = pty.rdev();
  std::unique_ptr<TtyTerminal> tty;
  if (!TtyTerminal::open_fds(pty.slave(), pty.slave(), "xterm-256color", tty).ok()) {
    t_program = false;
    return out;
  }
  static Cell cells[kRows][kCols];
  auto show = [&](const Frame& f) {
    // Copies the 2000 screen cells; the frame's two extra cells hold the cursor: row and column in
    // the first one's character and attribute, visibility in the second one's character.
    std::memcpy(cells, f.data(), sizeof cells);
    tty->present(cells, f[kRows * kCols].ch, f[kRows * kCols].attr, f[kRows * kCols + 1].ch);
    tty->send_now();
  };
  for (const KeyFigures& k : keys) {
    // Sent before the counter is read, so that only the step from `before` to `after` is counted.
    show(k.before);
    const long b0 = g_bytes;
    show(k.after);
    out.push_back(g_bytes - b0);
  }
  tty.reset();
  t_program = false;
  return out;
}

int changed_cells(const Frame& a, const Frame& b) {
  int n = 0;
  // Stops short of the two cursor cells, so a key that only moves the cursor gives 0.
  for (int i = 0; i < kRows * kCols; ++i) n += !(a[i] == b[i]);
  return n;
}

struct Tours {
  TourResult old_mode, now;
  std::vector<long> one;
};
// Filled by the two runs of BM_KeyTour and read by print_tours(); a tour that failed leaves its
// part empty.
Tours g_tours;

void BM_KeyTour(benchmark::State& state) {
  const bool eager = state.range(0) == 1;
  TourResult r;
  for (auto _ : state) r = run_tour(eager);
  if (!r.error.empty()) {
    state.SkipWithError(r.error.c_str());
    return;
  }
  long bytes = 0, writes = 0;
  for (const KeyFigures& k : r.keys) {
    bytes += k.bytes;
    writes += k.writes;
  }
  // Taken here because `r` is moved into g_tours at the end.
  const double n = static_cast<double>(r.keys.size());
  state.counters["bytes_per_key"] = static_cast<double>(bytes) / n;
  state.counters["writes_per_key"] = static_cast<double>(writes) / n;
  (eager ? g_tours.old_mode : g_tours.now) = std::move(r);
}
BENCHMARK(BM_KeyTour)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("eager")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

double line_seconds(long bytes) {
  // For example, 4800 bytes take 5 seconds.
  return static_cast<double>(bytes) * 10.0 / 9600.0;  // 8 data bits, start and stop
}

}  // namespace

void print_tours() {
  const Tours& t = g_tours;
  // Both tours must be complete, or nothing is printed; a run that left out or failed one of them
  // has no table.
  if (t.old_mode.keys.size() != tour().size() || t.now.keys.size() != tour().size()) return;
  const std::vector<long> one = one_update_bytes(t.now.keys);
  if (one.size() != tour().size()) return;
  std::printf(
      "\nPer key: bytes sent / bytes of one update from the frame before to the frame after\n"
      "(aim <= 1.15), and write() calls (aim <= 2); before = every present sent at once.\n");
  std::printf("%-16s %6s %6s | %7s %6s %6s | %7s %6s %6s\n", "key", "cells", "update", "before",
              "ratio", "writes", "now", "ratio", "writes");
  double worst = 0;
  long worst_writes = 0;
  long pgdn[2] = {0, 0}, ctrl_pgdn[2] = {0, 0};
  for (size_t i = 0; i < tour().size(); ++i) {
    const KeyFigures &a = t.old_mode.keys[i], &b = t.now.keys[i];
    // At least 1, so that a key that changes nothing does not divide by zero. An update of 200
    // bytes against 230 sent gives 1.15. Keys with an update of 0 are kept out of the worst ratio
    // below.
    const double base = static_cast<double>(std::max(one[i], 1L));
    const double ra = static_cast<double>(a.bytes) / base, rb = static_cast<double>(b.bytes) / base;
    std::printf("%-16s %6d %6ld | %7ld %6.2f %6ld | %7ld %6.2f %6ld%s\n", tour()[i].name,
                changed_cells(b.before, b.after), one[i], a.bytes, ra, a.writes, b.bytes, rb,
                b.writes, a.after == b.after ? "" : "  (frames differ)");
    if (one[i] > 0) worst = std::max(worst, rb);
    worst_writes = std::max(worst_writes, b.writes);
    const std::string name = tour()[i].name;
    // Takes only the first PgDn of the tour; the comma puts both assignments under the condition.
    if (name == "PgDn" && pgdn[0] == 0) pgdn[0] = a.bytes, pgdn[1] = b.bytes;
    if (name == "Ctrl-PgDn") ctrl_pgdn[0] = a.bytes, ctrl_pgdn[1] = b.bytes;
  }
  std::printf("worst ratio now %.2f (aim <= 1.15), most writes for a key now %ld (aim <= 2)\n",
              worst, worst_writes);
  std::printf("9,600 baud: PgDn %.2f s before, %.2f s now; Ctrl-PgDn %.2f s before, %.2f s now\n",
              line_seconds(pgdn[0]), line_seconds(pgdn[1]), line_seconds(ctrl_pgdn[0]),
              line_seconds(ctrl_pgdn[1]));
}

}  // namespace parcelo
