// One station of the load driver: the whole program (shell and every
// subsystem, the system clock and the real label devices) on a terminal
// whose keys come from a seeded user (stations_user.h).
#include <dlfcn.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "forms/program.h"
#include "labels/system_devices.h"
#include "recfile/pg_store.h"
#include "recfile/record_file.h"
#include "screen/screen.h"
#include "shell/shell.h"
#include "stations.h"
#include "stations_screen.h"
#include "stations_user.h"
#include "terminal/tty_clock.h"

namespace parcelo::stations {
namespace {

// --- The terminal ---

class StationTerminal : public Terminal {
 public:
  StationTerminal(const StationArgs& a, Log& log, DataDirectory& data)
      : a_(a), log_(log), data_(data), user_(a, log) {}

  void present(const Cell (&cells)[kRows][kCols], int, int, bool) override {
    std::memcpy(screen_.cells, cells, sizeof screen_.cells);
    last_present_ns_ = now_ns();
  }
  int read_key(int timeout_ms) override;
  void beep() override {}

  // Writes what is left of the samples and the end line.
  void finish(const char* how) {
    flush_samples();
    if (!ended_) log_.line(std::string("Z ") + std::to_string(keys_) + " " + how);
    ended_ = true;
  }

 private:
  struct Queued {
    int key;
    int64_t due;
    bool save;
  };
  void settle() {
    for (int64_t given : pending_) {
      const int64_t shown = last_present_ns_ >= given ? last_present_ns_ : now_ns();
      samples_.emplace_back(given, shown - given);
    }
    pending_.clear();
    if (samples_.size() >= 256) flush_samples();
  }
  void flush_samples() {
    if (samples_.empty()) return;
    std::string line = "L";
    for (auto [t, l] : samples_) line += " " + std::to_string(t) + ":" + std::to_string(l);
    log_.line(std::move(line));
    samples_.clear();
  }
  int deliver(int64_t now) {
    const Queued q = queue_.front();
    queue_.pop_front();
    // A key that saves is timed as a save (its E line), not here.
    if (!q.save) pending_.push_back(now);
    ++keys_;
    if (q.save) user_.save_given(now);
    return q.key;
  }
  static void sleep_ns(int64_t ns) {
    if (ns <= 0) return;
    timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    nanosleep(&ts, nullptr);
  }

  const StationArgs& a_;
  Log& log_;
  DataDirectory& data_;
  User user_;
  Snapshot screen_{};
  int64_t last_present_ns_ = 0;
  std::deque<Queued> queue_;
  std::vector<int64_t> pending_;
  std::vector<std::pair<int64_t, int64_t>> samples_;
  bool ready_ = false;
  bool ended_ = false;
  long keys_ = 0;
};

int StationTerminal::read_key(int timeout_ms) {
  int64_t now = now_ns();
  if (timeout_ms != 0) {
    // The program waits for a key: every key given so far has been dealt
    // with, and the screen it last presented is what the user sees.
    settle();
    if (!ready_) {
      ready_ = true;
      // The program set its own lock timeout at start; the run's is shorter.
      data_.set_lock_timeout_ms(a_.lock_timeout_ms);
      const auto* server = dynamic_cast<const PgStore*>(&data_.store());
      log_.line("S " + std::to_string(a_.slot) + " " + std::to_string(a_.incarnation) + " " +
                std::to_string(getpid()) + " " + std::to_string(a_.spawned_ns) + " " +
                std::to_string(now) + " " + std::to_string(server ? server->station_key() : 0));
    }
    if (queue_.empty()) {
      user_.observe(screen_, last_present_ns_);
      if (now >= a_.deadline_ns) {
        finish("deadline");
        throw ProgramEnd{};
      }
      for (int tries = 0; queue_.empty() && tries < 8; ++tries) {
        Step st = user_.decide(screen_);
        int64_t due = now + user_.pause_ns(st.pause);
        for (size_t i = 0; i < st.keys.size(); ++i) {
          if (i > 0) due += st.typing ? user_.typing_ns() : user_.pause_ns(Pause::kReaction);
          queue_.push_back({st.keys[i], due, st.save && i + 1 == st.keys.size()});
        }
      }
    }
  }
  if (queue_.empty()) return 0;
  if (queue_.front().due <= now) return deliver(now);
  if (timeout_ms == 0) return 0;
  const int64_t wait = timeout_ms < 0 ? 50'000'000 : int64_t{timeout_ms} * 1'000'000;
  sleep_ns(std::min(wait, queue_.front().due - now));
  now = now_ns();
  if (queue_.front().due <= now) return deliver(now);
  return 0;
}

// The stop fault. The driver arms its victim with SIGUSR1 (and disarms it
// with SIGUSR2); the armed station stops itself with SIGSTOP as its next
// write after taking a hold begins, before the store takes any lock for it
// (SQLite's, or a transaction's on the server): it then holds a record and
// no lock, and the others can only go on past its hold once the lock
// timeout has passed.
volatile sig_atomic_t g_stop_armed = 0;
bool g_hold_taken = false;
bool g_watching = false;  // a fault victim

void on_arm(int sig) {
  g_stop_armed = sig == SIGUSR1;
}

// Each statement the station's store runs, SQLite's or the server's.
void on_statement(std::string_view sql) {
  if (sql.starts_with("INSERT OR REPLACE INTO holds") ||
      (sql.starts_with("INSERT INTO ") && sql.find(".holds ") != std::string_view::npos)) {
    g_hold_taken = true;
  } else if (sql == "ROLLBACK") {
    g_hold_taken = false;
  } else if (sql == "BEGIN IMMEDIATE" || sql == "BEGIN") {
    if (g_hold_taken && g_stop_armed) {
      g_stop_armed = 0;
      raise(SIGSTOP);
    }
    g_hold_taken = false;
  }
}

int trace_statement(unsigned type, void*, void*, void* x) {
  if (type == SQLITE_TRACE_STMT && x) on_statement(static_cast<const char*>(x));
  return 0;
}

int watch_connection(sqlite3* db, const char**, const sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, trace_statement, nullptr);
  return SQLITE_OK;
}

void watch_for_stop_fault() {
  struct sigaction sa {};
  sa.sa_handler = on_arm;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &sa, nullptr);
  sigaction(SIGUSR2, &sa, nullptr);
  g_watching = true;
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(watch_connection));
}

}  // namespace

int run_station(const StationArgs& a) {
  // libpq's own name for the session, by which the driver finds it.
  setenv("PGAPPNAME", station_app_name(getpid()).c_str(), 1);
  const int fd = ::open(a.log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return 3;
  if (chdir(a.data_dir.c_str()) != 0) return 3;
  if (a.notify_fd >= 0) watch_for_stop_fault();
  Log log(fd);
  DataDirectory data(a.data_dir);
  StationTerminal term(a, log, data);
  SystemClock clock;
  SystemDevices devices;
  Screens screens(term, clock);
  // As the program's main() does: the reads between two key waits share one
  // read transaction, ended before each wait.
  data.defer_read_ends(true);
  screens.set_before_key_wait([&data] { data.end_reads(); });
  {
    Program program(screens, devices, data);
    Shell shell(program);
    screens.run([&shell] { shell.parcel01(); });
  }
  term.finish("program ended");
  ::close(fd);
  return screens.ended_at_stop() ? 1 : 0;
}

}  // namespace parcelo::stations

// The server store's statements all go through PQexecParams: this one,
// found before libpq's, watches them for the stop fault.
extern "C" PGresult* PQexecParams(PGconn* conn, const char* command, int n, const Oid* types,
                                  const char* const* values, const int* lengths, const int* formats,
                                  int result_format) {
  using Exec = PGresult* (*)(PGconn*, const char*, int, const Oid*, const char* const*, const int*,
                             const int*, int);
  static const auto next = reinterpret_cast<Exec>(dlsym(RTLD_NEXT, "PQexecParams"));
  if (parcelo::stations::g_watching && command) parcelo::stations::on_statement(command);
  return next(conn, command, n, types, values, lengths, formats, result_format);
}
