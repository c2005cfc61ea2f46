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
namespace {
thread_local bool t_program = false;  // the thread that runs the program
std::atomic<dev_t> g_pty{0};          // the pseudo-terminal counted
std::atomic<long> g_bytes{0}, g_writes{0};
std::atomic<void (*)()> g_on_sleep{nullptr};
}  // namespace

extern "C" ssize_t __write(int fd, const void* buf, size_t n);
extern "C" int __poll(struct pollfd* fds, nfds_t n, int timeout);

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
namespace {

bool small_run() {
  return std::getenv("PARCELO_BENCH_SMALL") != nullptr;
}

using Frame = std::vector<Cell>;  // 25 x 80, then the cursor as two cells

Frame frame_of(const Cell (&cells)[kRows][kCols], int row, int col, bool visible) {
  Frame f(&cells[0][0], &cells[0][0] + kRows * kCols);
  f.push_back(Cell{static_cast<uint8_t>(row), static_cast<uint8_t>(col)});
  f.push_back(Cell{static_cast<uint8_t>(visible), 0});
  return f;
}

// A pseudo-terminal of 80 x 25 whose output is read and dropped.
class Pty {
 public:
  Pty() {
    struct winsize ws {};
    ws.ws_row = kRows;
    ws.ws_col = kCols;
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) return;
    struct stat st {};
    fstat(slave_, &st);
    rdev_ = st.st_rdev;
    reader_ = std::thread([this] {
      char buf[8192];
      for (;;) {
        if (read(master_, buf, sizeof buf) <= 0) break;
      }
    });
  }
  ~Pty() {
    if (slave_ >= 0) close(slave_);
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return slave_ >= 0; }
  int slave() const { return slave_; }
  dev_t rdev() const { return rdev_; }
  void type(const std::string& bytes) {
    [[maybe_unused]] ssize_t w = ::write(master_, bytes.data(), bytes.size());
  }

 private:
  int master_ = -1, slave_ = -1;
  dev_t rdev_ = 0;
  std::thread reader_;
};

class NoDevices : public Devices {
 public:
  Status open(std::string_view, bool, std::unique_ptr<OutputDevice>&) override {
    return Status::failed("NO DEVICE");
  }
  Status standard_printer(std::unique_ptr<OutputDevice>&) override {
    return Status::failed("NO DEVICE");
  }
};

// The data directory: the options record and `n` recipients.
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

struct Key {
  const char* name;
  const char* bytes;
};

// From the main screen and back to it.
const std::vector<Key>& tour() {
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
    g_pty = pty_.rdev();
    current_ = this;
    g_on_sleep = &ProgramOnPty::sleeping;
    thread_ = std::thread([this, eager] { run(eager); });
    ok_ = wait_sleep(0);
  }
  ~ProgramOnPty() {
    if (thread_.joinable()) {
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
    const long b0 = g_bytes, w0 = g_writes;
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
        std::lock_guard<std::mutex> lock(o_.mu_);
        o_.presented_ = frame_of(cells, row, col, visible);
      }
      t_.present(cells, row, col, visible);
    }
    void send_now() override { t_.send_now(); }
    int read_key(int timeout_ms) override {
      if (o_.end_) return key::kHangUp;
      const int k = t_.read_key(timeout_ms);
      if (o_.end_) return key::kHangUp;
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
    t_program = true;
    std::unique_ptr<TtyTerminal> tty;
    if (const Status st = TtyTerminal::open_fds(pty_.slave(), pty_.slave(), "xterm-256color", tty);
        !st.ok()) {
      std::lock_guard<std::mutex> lock(mu_);
      error_ = "no pseudo-terminal: " + st.text();
      failed_ = true;
      cv_.notify_all();
      return;
    }
    tty->draw_each_present(eager);
    Observed term(*this, *tty);
    FakeClock clock(day_number(1994, 12, 20), 10 * 3600);
    Screens scr(term, clock);
    NoDevices devices;
    // As the program's main() does it.
    DataDirectory& data = testing::current_data();
    data.defer_read_ends(true);
    scr.set_before_key_wait([&data] { data.end_reads(); });
    {
      Program program(scr, devices, data);
      Shell shell(program);
      scr.run([&shell] { shell.parcel01(); });
    }
    data.defer_read_ends(false);
    std::lock_guard<std::mutex> lock(mu_);
    failed_ = true;  // ended: no more sleeps
    cv_.notify_all();
  }

  static void sleeping() {
    ProgramOnPty* o = current_;
    if (!o) return;
    std::lock_guard<std::mutex> lock(o->mu_);
    o->at_sleep_ = o->presented_;
    o->slept_after_ = o->delivered_;
    o->cv_.notify_all();
  }

  bool wait_sleep(int64_t keys) {
    std::unique_lock<std::mutex> lock(mu_);
    bool got = cv_.wait_for(lock, std::chrono::seconds(30),
                            [&] { return failed_ || slept_after_ >= keys; });
    if (!got && error_.empty()) error_ = "the program did not wait for a key again";
    if (failed_ && error_.empty()) error_ = "the program ended";
    return got && !failed_;
  }

  static inline ProgramOnPty* current_ = nullptr;
  Pty pty_;
  std::thread thread_;
  std::atomic<bool> end_{false};
  mutable std::mutex mu_;
  std::condition_variable cv_;
  Frame presented_, at_sleep_;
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
    std::memcpy(cells, f.data(), sizeof cells);
    tty->present(cells, f[kRows * kCols].ch, f[kRows * kCols].attr, f[kRows * kCols + 1].ch);
    tty->send_now();
  };
  for (const KeyFigures& k : keys) {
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
  for (int i = 0; i < kRows * kCols; ++i) n += !(a[i] == b[i]);
  return n;
}

struct Tours {
  TourResult old_mode, now;
  std::vector<long> one;
};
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

// --- Idle: the parcelo binary waiting on its main screen ---

// The times the process went to sleep and was woken, over all its threads.
long voluntary_switches(pid_t pid) {
  long n = 0;
  std::error_code ec;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream in(task.path() / "status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) n += std::atol(line.c_str() + 24);
  }
  return n;
}

struct IdleFigures {
  double wakeups_per_s = 0, bytes_per_s = 0;
  std::string error;
};
IdleFigures g_idle;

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
    _exit(127);
  }
  std::string seen;
  auto read_for = [&](double s) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(s);
    long got = 0;
    char buf[8192];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) break;
      struct pollfd p = {master, POLLIN, 0};
      if (__poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      got += n;
      seen.append(buf, static_cast<size_t>(n));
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
    const long s0 = voluntary_switches(pid);
    const long bytes = read_for(seconds);
    const long s1 = voluntary_switches(pid);
    out.wakeups_per_s = static_cast<double>(s1 - s0) / seconds;
    out.bytes_per_s = static_cast<double>(bytes) / seconds;
  }
  kill(pid, SIGTERM);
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

double line_seconds(long bytes) {
  return static_cast<double>(bytes) * 10.0 / 9600.0;  // 8 data bits, start and stop
}

void print_tours() {
  const Tours& t = g_tours;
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
    const double base = static_cast<double>(std::max(one[i], 1L));
    const double ra = static_cast<double>(a.bytes) / base, rb = static_cast<double>(b.bytes) / base;
    std::printf("%-16s %6d %6ld | %7ld %6.2f %6ld | %7ld %6.2f %6ld%s\n", tour()[i].name,
                changed_cells(b.before, b.after), one[i], a.bytes, ra, a.writes, b.bytes, rb,
                b.writes, a.after == b.after ? "" : "  (frames differ)");
    if (one[i] > 0) worst = std::max(worst, rb);
    worst_writes = std::max(worst_writes, b.writes);
    const std::string name = tour()[i].name;
    if (name == "PgDn" && pgdn[0] == 0) pgdn[0] = a.bytes, pgdn[1] = b.bytes;
    if (name == "Ctrl-PgDn") ctrl_pgdn[0] = a.bytes, ctrl_pgdn[1] = b.bytes;
  }
  std::printf("worst ratio now %.2f (aim <= 1.15), most writes for a key now %ld (aim <= 2)\n",
              worst, worst_writes);
  std::printf("9,600 baud: PgDn %.2f s before, %.2f s now; Ctrl-PgDn %.2f s before, %.2f s now\n",
              line_seconds(pgdn[0]), line_seconds(pgdn[1]), line_seconds(ctrl_pgdn[0]),
              line_seconds(ctrl_pgdn[1]));
}

}  // namespace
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
