// bench_stations: many stations at once on one data directory, a load and
// soak test with faults.
//
//   bench_stations --stations N --seconds S [--seed K] [--lock-timeout-ms T]
//                  [--pace F] [--no-faults] [--dir D] [--keep]
//
// Makes a data directory with the installer's code (the options file as an
// installation makes it, the other files as the program creates them, a few
// hot recipients and a few hundred others), then starts N stations, each
// this program again in station mode: the whole Parcelo program on a
// scripted terminal (stations_station.cpp). Each station logs what it saved
// and what the screen then showed to a file in a log folder beside the data
// directory. Meanwhile faults are injected: one station is killed with
// SIGKILL in the middle of a save (and started again), one stops with
// SIGSTOP while it holds a record and is continued after more than the lock
// timeout, and the data directory is renamed away and back. At the end the
// oracle (stations_oracle.h) reads the logs and the files, and the figures
// are printed one per line as "name: value", times in milliseconds, ending
// with "lost updates: 0, integrity: ok" or what was found; the exit status
// is 1 when the oracle failed.
#include "stations.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "recfile/record_file.h"
#include "records/layout.h"
#include "stations_oracle.h"

namespace fs = std::filesystem;
using namespace parcelo;
using namespace parcelo::stations;

namespace {

struct Options {
  int stations = 4;
  double seconds = 10;
  uint64_t seed = 1;
  int lock_timeout_ms = 2000;
  double pace = 0.1;
  bool faults = true;
  std::string dir;
  bool keep = false;
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: bench_stations --stations N --seconds S [--seed K] [--lock-timeout-ms T]\n"
               "                      [--pace F] [--no-faults] [--dir D] [--keep]\n");
  std::exit(2);
}

void sleep_ms(double ms) {
  if (ms <= 0) return;
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(std::fmod(ms, 1000.0) * 1e6)};
  nanosleep(&ts, nullptr);
}

double ms_of(int64_t ns) {
  return static_cast<double>(ns) / 1e6;
}

// --- The data directory ---

bool add_records(DataDirectory& data, const FileDef& def, const std::vector<Tuple>& rows,
                 std::string& error) {
  Record buffer(def);
  DataFile file(data, def, buffer);
  if (def.creatable) {
    // One that is there already shows in the share below.
    if (file.create().ok()) file.close();
  } else if (const Status made = install_data_file(data, def); !made.ok()) {
    error = made.text();
    return false;
  }
  Status st = file.share();
  for (const Tuple& row : rows) {
    if (!st.ok()) break;
    buffer.clear();
    for (size_t i = 0; i < row.size(); ++i) buffer.set(static_cast<int>(i), row[i]);
    st = file.add();
  }
  if (!st.ok()) {
    error = std::string(def.dos_name) + ": " + st.text();
    return false;
  }
  file.close();
  return true;
}

bool make_data(const std::string& dir, std::string& error) {
  std::mt19937_64 gen(7);
  auto digits = [&gen](uint64_t lo, uint64_t hi) {
    return std::uniform_int_distribution<uint64_t>(lo, hi)(gen);
  };
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    error = "cannot make " + dir;
    return false;
  }
  DataDirectory data(dir);
  const std::string phone = "### ###-####";
  std::vector<Tuple> recipients;
  int n = 0;
  auto recipient = [&](const std::string& name) {
    recipients.push_back({name, pattern_text(phone, digits(2000000000, 9999999999)),
                          "Initial " + make_tag(0, 0, ++n), n % 3 ? "" : "3F",
                          std::to_string(digits(1, 9999)) + " Main Street", "Springfield", "IL",
                          std::to_string(digits(10000, 99999))});
  };
  for (int i = 0; i < kHotRecipients; ++i) recipient(hot_name(i));
  for (int s = 0; s < kSurnames; ++s)
    for (int i = 1; i <= kColdPerSurname; ++i) recipient(cold_name(s, i));
  // The options as an installation writes them, printing to a file.
  const Tuple ctl = {
      make_tag(0, 0, 1), "U1", date_text(day_number(2026, 1, 5)), "Yes", "Yes", "+LBL", "Yes"};
  const Tuple fed = {pattern_text("####-####-#", 123456789),
                     "Harriet Vance",
                     pattern_text(phone, 5035550142),
                     "Juniper " + make_tag(0, 0, 1),
                     "2F",
                     "418 Alder Street",
                     "Portland",
                     "OR",
                     "97205"};
  const Tuple exp = {pattern_text("X###-###-###", 987654321),
                     "Harriet Vance",
                     "Juniper " + make_tag(0, 0, 1),
                     "418 Alder Street",
                     "Portland",
                     "OR",
                     "97205-1123"};
  return add_records(data, fed_ctl_file(), {ctl}, error) &&
         add_records(data, fed_from_file(), {fed}, error) &&
         add_records(data, fed_mail_file(), {exp}, error) &&
         add_records(data, fed_to_file(), recipients, error);
}

constexpr FileId kFiles[] = {FileId::kTo, FileId::kFrom, FileId::kMail, FileId::kCtl};

std::string path_of(const std::string& dir, FileId f) {
  return dir + "/" + std::string(file_def(f).dos_name);
}

// Reads every record straight from SQLite (a hot journal left by a killed
// station is rolled back on the way).
bool read_contents(const std::string& dir, Contents& out, std::string& error) {
  for (FileId f : kFiles) {
    const FileDef& def = file_def(f);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path_of(dir, f).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK) {
      error = std::string(def.dos_name) + ": " + sqlite3_errmsg(db);
      sqlite3_close(db);
      return false;
    }
    sqlite3_busy_timeout(db, 10000);
    std::string sql = "SELECT ";
    for (size_t i = 0; i < def.fields.size(); ++i)
      sql += (i ? ", " : "") + std::string(def.fields[i].column);
    sql += " FROM records ORDER BY recno";
    sqlite3_stmt* st = nullptr;
    std::vector<Tuple>& rows = out[f];
    rows.clear();
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    while (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
      Tuple t;
      for (size_t i = 0; i < def.fields.size(); ++i) {
        const auto* p = sqlite3_column_text(st, static_cast<int>(i));
        t.emplace_back(p ? reinterpret_cast<const char*>(p) : "");
      }
      rows.push_back(std::move(t));
      rc = SQLITE_OK;
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) {
      error = std::string(def.dos_name) + ": " + sqlite3_errmsg(db);
      sqlite3_close(db);
      return false;
    }
    sqlite3_close(db);
  }
  return true;
}

// "ok", or what PRAGMA integrity_check said.
std::string integrity(const std::string& path) {
  sqlite3* db = nullptr;
  std::string result;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        const auto* p = sqlite3_column_text(st, 0);
        if (!result.empty()) result += "; ";
        result += p ? reinterpret_cast<const char*>(p) : "";
      }
    }
    sqlite3_finalize(st);
  }
  if (result.empty()) result = sqlite3_errmsg(db);
  sqlite3_close(db);
  return result;
}

// Process ids with a hold or file lock left in the file's holds table.
std::vector<int64_t> holders(const std::string& path, int flags = SQLITE_OPEN_READWRITE) {
  std::vector<int64_t> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) == SQLITE_OK) {
    // A busy file is waited for: its holds are there all the same.
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT pid FROM holds", -1, &st, nullptr) == SQLITE_OK)
      while (sqlite3_step(st) == SQLITE_ROW) out.push_back(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

// Whether process `pid` holds any SQLite lock (a POSIX lock) on the file.
bool has_file_lock(const std::string& path, pid_t pid) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  FILE* f = std::fopen("/proc/locks", "r");
  if (!f) return false;
  char line[256];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, f)) {
    char kind[16], mode[16], rw[16], dev[32];
    long long who = 0;
    unsigned long long ino = 0;
    if (std::sscanf(line, "%*[^:]: %15s %15s %15s %lld %31[^:]:%*[^:]:%llu", kind, mode, rw, &who,
                    dev, &ino) == 6 &&
        who == pid && ino == static_cast<unsigned long long>(st.st_ino))
      found = true;
  }
  std::fclose(f);
  return found;
}

// Whether `pid` holds a record of the file (or its file lock).
bool holds_one(const std::string& path, pid_t pid) {
  for (int64_t h : holders(path, SQLITE_OPEN_READONLY))
    if (h == pid) return true;
  return false;
}

// --- Stations ---

struct Slot {
  pid_t pid = -1;
  int incarnation = 0;
};

class Driver {
 public:
  Driver(const Options& o, std::string root) : o_(o), root_(std::move(root)) {
    data_ = root_ + "/data";
    logs_ = root_ + "/logs";
    slots_.resize(o.stations + 1);
    std::error_code ec;
    self_ = fs::read_symlink("/proc/self/exe", ec).string();
  }
  int run();

 private:
  void spawn(int slot);
  void fault_loop();
  // 'P': a save is queued, 'S': given, 'T': time is up; `hot` when others
  // want its record too.
  void on_notice(char what, int slot, FileId file, bool hot);
  // The stop victim has stopped itself, or is stopped now (time is up).
  void stopped(pid_t pid, bool by_itself);
  void reap(bool wait_all, int64_t until);
  void report(const Contents& initial);

  const Options& o_;
  std::string root_, data_, logs_, self_;
  std::vector<Slot> slots_;
  int64_t start_ns_ = 0, deadline_ns_ = 0;
  int notify_rd_ = -1, notify_wr_ = -1;
  std::mt19937_64 rng_{1};

  // Faults.
  int kill_slot_ = 0, stop_slot_ = 0;
  int64_t kill_at_ = 0, stop_at_ = 0, rename_at_ = 0;
  double stop_for_ms_ = 0, away_ms_ = 0;
  bool kill_done_ = false, stop_done_ = false, rename_done_ = false;
  std::set<int64_t> killed_pids_;
  std::string kill_report_ = "none", stop_report_ = "none", rename_report_ = "none";
  int64_t killed_at_ = 0;
  pid_t stopped_pid_ = -1;
  int64_t stopped_at_ = 0, continue_at_ = 0, continued_at_ = 0;

  // The stop victim was asked (SIGUSR1) to stop itself at its next write
  // after a hold: the file of the save it was about to give.
  bool armed_ = false;
  FileId armed_file_ = FileId::kTo;

  std::map<pid_t, int> exits_;  // pid -> wait status
  int hung_ = 0;
  int exit_status_ = 0;
};

void Driver::spawn(int slot) {
  Slot& s = slots_[slot];
  const bool victim = o_.faults && (slot == kill_slot_ || slot == stop_slot_);
  const std::string log =
      logs_ + "/station-" + std::to_string(slot) + "." + std::to_string(s.incarnation) + ".log";
  std::vector<std::string> args = {self_,
                                   "--station",
                                   std::to_string(slot),
                                   std::to_string(s.incarnation),
                                   std::to_string(o_.seed),
                                   data_,
                                   log,
                                   std::to_string(now_ns()),
                                   std::to_string(deadline_ns_),
                                   std::to_string(o_.lock_timeout_ms),
                                   std::to_string(o_.pace),
                                   std::to_string(victim ? notify_wr_ : -1)};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // A station never outlives the driver.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    execv(argv[0], argv.data());
    _exit(127);
  }
  s.pid = pid;
}

// The process is stopped (by a signal), as /proc tells.
bool is_stopped(pid_t pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return false;
  char state = 0;
  const bool read = std::fscanf(f, "%*d (%*[^)]) %c", &state) == 1;
  std::fclose(f);
  return read && state == 'T';
}

void Driver::on_notice(char what, int slot, FileId file, bool hot) {
  const int64_t now = now_ns();
  if (!kill_done_ && slot == kill_slot_ && now >= kill_at_ && what == 'S') {
    // Somewhere inside the save the station has just begun.
    sleep_ms(std::uniform_real_distribution<double>(0, 3)(rng_));
    const pid_t pid = slots_[slot].pid;
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    exits_[pid] = status;
    killed_pids_.insert(pid);
    kill_done_ = true;
    killed_at_ = now_ns();
    char buf[160];
    std::snprintf(buf, sizeof buf, "station %d killed with SIGKILL in a save to %s at %.1f s", slot,
                  std::string(file_def(file).dos_name).c_str(),
                  ms_of(killed_at_ - start_ns_) / 1000);
    kill_report_ = buf;
    ++slots_[slot].incarnation;
    spawn(slot);
    return;
  }
  if (stop_done_ || slot != stop_slot_ || now < stop_at_) return;
  const pid_t pid = slots_[slot].pid;
  // A record others want too, so that they meet the hold. The station
  // stops itself between its held read and its write: holding the record,
  // outside SQLite's own locks (stations_station.cpp).
  if (what == 'P' && hot && !armed_) {
    armed_ = true;
    armed_file_ = file;
    kill(pid, SIGUSR1);
    return;
  }
  if (what == 'T') stopped(pid, false);
}

void Driver::stopped(pid_t pid, bool by_itself) {
  const FileId file = armed_ ? armed_file_ : FileId::kTo;
  bool locked = false;
  if (!by_itself) {
    // Time is up without a hold: stopped anyway, outside SQLite's locks if
    // it can be caught there.
    kill(pid, SIGUSR2);
    const std::string path = path_of(data_, FileId::kTo);
    locked = true;
    for (int i = 0; i < 50 && locked; ++i) {
      kill(pid, SIGSTOP);
      sleep_ms(0.5);
      locked = has_file_lock(path, pid);
      if (locked && i < 49) {
        kill(pid, SIGCONT);
        sleep_ms(0.3);
      }
    }
  }
  const std::string path = path_of(data_, file);
  const bool holding = holds_one(path, pid);
  if (by_itself) locked = has_file_lock(path, pid);
  stopped_pid_ = pid;
  stopped_at_ = now_ns();
  continue_at_ = stopped_at_ + static_cast<int64_t>(stop_for_ms_ * 1e6);
  stop_done_ = true;
  char buf[240];
  std::snprintf(buf, sizeof buf, "station %d stopped with SIGSTOP at %.1f s for %.1f s, %s%s%s",
                stop_slot_, ms_of(stopped_at_ - start_ns_) / 1000, stop_for_ms_ / 1000,
                holding ? "holding a record of " : "not holding a record",
                holding ? std::string(file_def(file).dos_name).c_str() : "",
                locked ? ", inside SQLite's lock" : "");
  stop_report_ = buf;
}

void Driver::reap(bool wait_all, int64_t until) {
  for (;;) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, wait_all ? 0 : WNOHANG);
    if (pid <= 0) break;
    exits_[pid] = status;
    if (!wait_all) continue;
    bool any = false;
    for (size_t i = 1; i < slots_.size(); ++i)
      if (!exits_.count(slots_[i].pid)) any = true;
    if (!any || now_ns() > until) break;
  }
}

void Driver::fault_loop() {
  std::string pending;
  while (now_ns() < deadline_ns_) {
    pollfd p{notify_rd_, POLLIN, 0};
    poll(&p, 1, 10);
    char buf[512];
    ssize_t n;
    while ((n = read(notify_rd_, buf, sizeof buf)) > 0) pending.append(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      int slot = 0;
      char what = 0, file = 0;
      long long sent = 0;
      int hot = 0;
      if (std::sscanf(line.c_str(), "%c %d %c %lld %d", &what, &slot, &file, &sent, &hot) == 5 &&
          slot >= 1 && slot < static_cast<int>(slots_.size()))
        on_notice(what, slot, static_cast<FileId>(file), hot != 0);
    }
    const int64_t now = now_ns();
    const int64_t late = static_cast<int64_t>(o_.seconds * 0.1e9);
    if (o_.faults && !kill_done_ && now >= kill_at_ + late)
      on_notice('S', kill_slot_, FileId::kTo, false);
    if (o_.faults && !stop_done_ && now >= stop_at_ + 2 * late)
      on_notice('T', stop_slot_, FileId::kTo, false);
    if (armed_ && !stop_done_ && is_stopped(slots_[stop_slot_].pid))
      stopped(slots_[stop_slot_].pid, true);
    if (stopped_pid_ > 0 && continued_at_ == 0 && now >= continue_at_) {
      kill(stopped_pid_, SIGCONT);
      continued_at_ = now_ns();
    }
    if (o_.faults && !rename_done_ && now >= rename_at_) {
      rename_done_ = true;
      const std::string away = data_ + ".away";
      const int64_t t0 = now_ns();
      if (rename(data_.c_str(), away.c_str()) == 0) {
        sleep_ms(away_ms_);
        if (rename(away.c_str(), data_.c_str()) != 0) {
          std::fprintf(stderr, "bench_stations: cannot rename %s back: %s\n", away.c_str(),
                       std::strerror(errno));
          std::exit(2);
        }
        char b[160];
        std::snprintf(b, sizeof b, "data directory renamed away at %.1f s for %.1f s",
                      ms_of(t0 - start_ns_) / 1000, ms_of(now_ns() - t0) / 1000);
        rename_report_ = b;
      } else {
        rename_report_ = std::string("rename failed: ") + std::strerror(errno);
      }
    }
    reap(false, 0);
  }
  if (stopped_pid_ > 0 && continued_at_ == 0) {
    kill(stopped_pid_, SIGCONT);
    continued_at_ = now_ns();
  }
}

int Driver::run() {
  std::string error;
  fs::create_directories(logs_);
  if (!make_data(data_, error)) {
    std::fprintf(stderr, "bench_stations: %s\n", error.c_str());
    return 2;
  }
  Contents initial;
  if (!read_contents(data_, initial, error)) {
    std::fprintf(stderr, "bench_stations: %s\n", error.c_str());
    return 2;
  }
  int fds[2];
  if (pipe(fds) != 0) return 2;
  notify_rd_ = fds[0];
  notify_wr_ = fds[1];
  fcntl(notify_rd_, F_SETFD, FD_CLOEXEC);
  fcntl(notify_rd_, F_SETFL, O_NONBLOCK);
  // A station never waits on the driver.
  fcntl(notify_wr_, F_SETFL, O_NONBLOCK);

  rng_.seed(o_.seed);
  const int n = o_.stations;
  kill_slot_ = 1 + static_cast<int>(o_.seed % n);
  stop_slot_ = n >= 2 ? 1 + static_cast<int>((o_.seed + 1) % n) : kill_slot_;
  start_ns_ = now_ns();
  deadline_ns_ = start_ns_ + static_cast<int64_t>(o_.seconds * 1e9);
  kill_at_ = start_ns_ + static_cast<int64_t>(o_.seconds * 0.15e9);
  stop_at_ = start_ns_ + static_cast<int64_t>(o_.seconds * 0.3e9);
  stop_for_ms_ = std::min(2.5 * o_.lock_timeout_ms, o_.seconds * 250);
  rename_at_ = start_ns_ + static_cast<int64_t>(o_.seconds * 0.75e9);
  away_ms_ = std::clamp(o_.seconds * 100, 500.0, 2000.0);

  for (int s = 1; s <= n; ++s) spawn(s);
  fault_loop();
  // Every station ends at its next wait for a key after the deadline.
  const int64_t grace = now_ns() + static_cast<int64_t>((15000 + 3.0 * o_.lock_timeout_ms) * 1e6);
  reap(true, grace);
  for (size_t i = 1; i < slots_.size(); ++i) {
    if (exits_.count(slots_[i].pid)) continue;
    ++hung_;
    std::fprintf(stderr, "bench_stations: station %zu (pid %d) did not end; killed\n", i,
                 slots_[i].pid);
    kill(slots_[i].pid, SIGKILL);
    int status = 0;
    waitpid(slots_[i].pid, &status, 0);
    exits_[slots_[i].pid] = status;
    killed_pids_.insert(slots_[i].pid);
  }
  report(initial);
  return exit_status_;
}

struct Spread {
  std::vector<double> v;
  void add(double x) { v.push_back(x); }
  void done() { std::sort(v.begin(), v.end()); }
  double at(double q) const {
    if (v.empty()) return 0;
    const size_t i = static_cast<size_t>(std::ceil(q * static_cast<double>(v.size()))) - 1;
    return v[std::min(i, v.size() - 1)];
  }
  double median() const { return v.empty() ? 0 : v[v.size() / 2]; }
  double worst() const { return v.empty() ? 0 : v.back(); }
};

void figure(const char* name, const std::string& value) {
  std::printf("%s: %s\n", name, value.c_str());
}
void figure(const char* name, double value, int decimals = 2) {
  std::printf("%s: %.*f\n", name, decimals, value);
}

void Driver::report(const Contents& initial) {
  std::vector<std::string> problems;
  int hot_journals = 0;
  for (FileId f : kFiles)
    if (fs::exists(path_of(data_, f) + "-journal")) ++hot_journals;
  Contents final_data;
  std::string error;
  if (!read_contents(data_, final_data, error)) problems.push_back("cannot read " + error);
  std::vector<std::string> all_files;
  for (FileId f : kFiles) all_files.push_back(path_of(data_, f));
  all_files.push_back(data_ + "/COLOR.DAT");
  int bad_integrity = 0, holds_left = 0, killed_holds = 0;
  for (const std::string& path : all_files) {
    if (!fs::exists(path)) continue;
    const std::string r = integrity(path);
    if (r != "ok") {
      ++bad_integrity;
      problems.push_back(fs::path(path).filename().string() + " integrity_check: " + r);
    }
    for (int64_t pid : holders(path)) {
      if (killed_pids_.count(pid)) {
        ++killed_holds;
      } else {
        ++holds_left;
        problems.push_back(fs::path(path).filename().string() + " still holds a record of pid " +
                           std::to_string(pid));
      }
    }
  }

  std::vector<StationLog> logs;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(logs_, ec)) {
    StationLog l;
    if (read_station_log(e.path().string(), l)) logs.push_back(std::move(l));
  }
  const Findings fnd = judge(initial, final_data, logs);

  // The stopped station's own keys and saves while it was stopped are not
  // the program's latency.
  auto stopped_during = [&](const StationLog& l, int64_t from, int64_t latency) {
    return stopped_pid_ > 0 && l.pid == stopped_pid_ && from <= continued_at_ &&
           from + latency >= stopped_at_;
  };
  Spread keys, saves, startup;
  std::map<int, int> stored_by_slot, refused_by_slot;
  int attempts = 0, stored = 0, refused = 0, failed = 0, ended_early = 0, script_notes = 0;
  long key_count = 0;
  std::map<std::string, int> stops;
  for (const StationLog& l : logs) {
    if (l.ready_ns > 0) startup.add(ms_of(l.ready_ns - l.spawned_ns));
    key_count += static_cast<long>(l.samples.size());
    for (auto [t, lat] : l.samples)
      if (!stopped_during(l, t, lat)) keys.add(ms_of(lat));
    stored_by_slot[l.slot] += 0;
    for (const SaveRec& s : l.saves) {
      ++attempts;
      if (!s.ended) continue;
      if (!stopped_during(l, s.given_ns, s.latency_ns)) saves.add(ms_of(s.latency_ns));
      switch (s.outcome) {
        case Outcome::kStored:
          ++stored;
          ++stored_by_slot[l.slot];
          break;
        case Outcome::kRefused:
          ++refused;
          ++refused_by_slot[l.slot];
          break;
        case Outcome::kFailed:
          ++failed;
          break;
      }
    }
    for (const auto& [what, text] : l.notes) {
      if (what == "stop")
        ++stops[text];
      else
        ++script_notes;
    }
    if (!l.clean_end && !killed_pids_.count(l.pid)) ++ended_early;
    if (l.clean_end && l.end_how != "deadline") ++ended_early;
  }
  keys.done();
  saves.done();
  startup.done();
  int failed_stations = 0;
  for (const auto& [pid, status] : exits_) {
    if (killed_pids_.count(pid)) continue;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed_stations;
  }

  // Fairness: the saves each station got through the locks (stored or
  // refused after the held read), and those stored.
  std::vector<double> through, kept;
  for (const auto& [slot, count] : stored_by_slot) {
    const bool faulted = o_.faults && (slot == kill_slot_ || slot == stop_slot_);
    if (faulted && o_.stations > 2) continue;
    through.push_back(count + refused_by_slot[slot]);
    kept.push_back(count);
  }
  auto worst_to_median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() || v[v.size() / 2] <= 0 ? 0.0 : v.front() / v[v.size() / 2];
  };
  figure("stations", std::to_string(o_.stations));
  figure("seconds", o_.seconds, 0);
  figure("seed", std::to_string(o_.seed));
  figure("lock timeout", o_.lock_timeout_ms, 0);
  figure("pace", o_.pace);
  figure("start to main screen median", startup.median());
  figure("start to main screen worst", startup.worst());
  figure("keys", std::to_string(key_count));
  figure("key-to-screen median (keys that save excluded)", keys.median());
  figure("key-to-screen p99", keys.at(0.99));
  figure("key-to-screen worst", keys.worst());
  figure("save latency median", saves.median());
  figure("save latency p99", saves.at(0.99));
  figure("save latency worst", saves.worst());
  figure("saves", std::to_string(attempts));
  figure("saves stored", std::to_string(stored));
  figure("saves per second", stored / o_.seconds);
  figure("conflicts reported", std::to_string(refused));
  figure("saves failed", std::to_string(failed));
  figure("saves unacknowledged (station killed)", std::to_string(fnd.unacknowledged) + " (" +
                                                      std::to_string(fnd.unacknowledged_landed) +
                                                      " landed)");
  figure("refusals showing a record added under a deleted one's number",
         std::to_string(fnd.reused_numbers));
  figure("longest wait for another's hold or lock", std::max(keys.worst(), saves.worst()));
  figure("fairness (worst station's saves / median station's)", worst_to_median(through));
  figure("fairness of saves stored", worst_to_median(kept));
  std::string stop_text = std::to_string([&] {
    int n = 0;
    for (const auto& [t, c] : stops) n += c;
    return n;
  }());
  for (const auto& [t, c] : stops) stop_text += ", " + std::to_string(c) + " \"" + t + "\"";
  figure("stop prompts", stop_text);
  figure("script notes", std::to_string(script_notes));
  figure("fault kill", o_.faults ? kill_report_ : "off");
  figure("fault stop", o_.faults ? stop_report_ : "off");
  figure("fault directory", o_.faults ? rename_report_ : "off");
  {
    std::error_code size_ec;
    const auto bytes = fs::file_size(data_ + "/LBL", size_ec);
    figure("label file LBL bytes", std::to_string(size_ec ? 0 : bytes));
  }
  figure("hot journals at end", std::to_string(hot_journals));
  figure("holds left",
         std::to_string(holds_left) + " (" + std::to_string(killed_holds) + " of killed stations)");
  for (const std::string& d : fnd.details) figure("found", d);

  if (bad_integrity)
    problems.push_back(std::to_string(bad_integrity) + " files failed integrity_check");
  if (fnd.half_written)
    problems.push_back(std::to_string(fnd.half_written) + " records half written");
  if (fnd.unknown_records)
    problems.push_back(std::to_string(fnd.unknown_records) + " records no save wrote");
  if (fnd.duplicates) problems.push_back(std::to_string(fnd.duplicates) + " records twice");
  if (fnd.forks) problems.push_back(std::to_string(fnd.forks) + " forked records");
  if (fnd.bad_refusals)
    problems.push_back(std::to_string(fnd.bad_refusals) + " refusals without another's values");
  if (fnd.sender_counts) problems.push_back("a single-record file lost or gained a record");
  if (holds_left) problems.push_back(std::to_string(holds_left) + " holds left");
  if (hung_) problems.push_back(std::to_string(hung_) + " stations hung");
  if (failed_stations) problems.push_back(std::to_string(failed_stations) + " stations failed");
  if (ended_early) problems.push_back(std::to_string(ended_early) + " stations ended early");
  if (stored == 0) problems.push_back("no save was stored");
  std::string verdict;
  for (const std::string& p : problems) verdict += (verdict.empty() ? "" : "; ") + p;
  std::printf("lost updates: %d, integrity: %s\n", fnd.lost,
              verdict.empty() ? "ok" : verdict.c_str());
  exit_status_ = fnd.lost || !problems.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> a(argv + 1, argv + argc);
  if (!a.empty() && a[0] == "--station") {
    if (a.size() != 11) return 2;
    StationArgs s;
    s.slot = std::atoi(argv[2]);
    s.incarnation = std::atoi(argv[3]);
    s.seed = std::strtoull(argv[4], nullptr, 10);
    s.data_dir = argv[5];
    s.log_path = argv[6];
    s.spawned_ns = std::strtoll(argv[7], nullptr, 10);
    s.deadline_ns = std::strtoll(argv[8], nullptr, 10);
    s.lock_timeout_ms = std::atoi(argv[9]);
    s.pace = std::strtod(argv[10], nullptr);
    s.notify_fd = std::atoi(argv[11]);
    return run_station(s);
  }
  Options o;
  for (size_t i = 0; i < a.size(); ++i) {
    auto value = [&]() -> std::string {
      if (i + 1 >= a.size()) usage();
      return std::string(a[++i]);
    };
    if (a[i] == "--stations")
      o.stations = std::atoi(value().c_str());
    else if (a[i] == "--seconds")
      o.seconds = std::strtod(value().c_str(), nullptr);
    else if (a[i] == "--seed")
      o.seed = std::strtoull(value().c_str(), nullptr, 10);
    else if (a[i] == "--lock-timeout-ms")
      o.lock_timeout_ms = std::atoi(value().c_str());
    else if (a[i] == "--pace")
      o.pace = std::strtod(value().c_str(), nullptr);
    else if (a[i] == "--no-faults")
      o.faults = false;
    else if (a[i] == "--dir")
      o.dir = value();
    else if (a[i] == "--keep")
      o.keep = true;
    else
      usage();
  }
  if (o.stations < 1 || o.seconds <= 0 || o.lock_timeout_ms < 1 || o.pace <= 0) usage();
  std::string root = o.dir;
  if (root.empty()) {
    std::string tmpl = (fs::temp_directory_path() / "parcelo-stations-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
      std::perror("bench_stations: mkdtemp");
      return 2;
    }
    root = tmpl;
  } else {
    std::error_code ec;
    if (fs::exists(root + "/data", ec)) {
      std::fprintf(stderr, "bench_stations: %s/data exists\n", root.c_str());
      return 2;
    }
  }
  root = fs::absolute(root).string();
  // A station's end must not end the driver.
  signal(SIGPIPE, SIG_IGN);
  Driver d(o, root);
  const int status = d.run();
  if (o.keep || status != 0) {
    std::printf("data and logs kept in: %s\n", root.c_str());
  } else {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  return status;
}
