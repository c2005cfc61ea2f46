// The load driver: starts the stations, injects the faults while they run,
// and reports the figures and the oracle's verdict at the end.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "stations.h"
#include "stations_oracle.h"
#include "stations_server.h"

namespace parcelo::stations {

struct Options {
  int stations = 4;
  double seconds = 10;
  uint64_t seed = 1;
  int lock_timeout_ms = 2000;
  double pace = 0.1;
  bool faults = true;
  std::string dir;
  bool keep = false;
  bool server_store = false;  // --store postgresql
  std::string server;         // --server CONNINFO: somebody's server, not one of its own
  int netns = 0;              // --netns K: the stations spread over K namespaces
};

void sleep_ms(double ms);
double ms_of(int64_t ns);

struct Spread;
struct FileCheck;
struct Tally;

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
    self_ = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  }
  // The exit status: 0, 1 when the oracle failed, 2 when the run could not
  // be made, 77 when the server's binaries are missing.
  int run();

 private:
  int make(Contents& initial);
  void spawn(int slot);
  void fault_loop();
  // 'P': a save is queued, 'S': given, 'T': time is up; `hot` when others
  // want its record too.
  void on_notice(char what, int slot, FileId file, bool hot);
  // The stop victim has stopped itself, or is stopped now (time is up).
  void stopped(pid_t pid, bool by_itself);
  void reap(bool wait_all, int64_t until);
  void report(const Contents& initial);
  FileCheck check_files(const std::vector<StationLog>& logs,
                        std::vector<std::string>& problems) const;
  bool read_final(Contents& out, std::string& error) const;
  // Whether the station is inside a write of its store (SQLite's file lock,
  // a transaction on the server), and whether it holds a record of `file`.
  bool in_write(pid_t pid) const;
  bool holding(int slot, pid_t pid, FileId file) const;
  Tally tally(const std::vector<StationLog>& logs) const;
  void print_figures(const Tally& t, const Findings& fnd, const FileCheck& files) const;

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
  std::string restart_report_ = "none";
  int64_t restart_at_ = 0;
  bool restart_done_ = false;
  int64_t killed_at_ = 0;
  pid_t stopped_pid_ = -1;
  int64_t stopped_at_ = 0, continue_at_ = 0, continued_at_ = 0;

  // The stop victim was asked (SIGUSR1) to stop itself at its next write
  // after a hold: the file of the save it was about to give.
  bool armed_ = false;
  FileId armed_file_ = FileId::kTo;

  std::unique_ptr<ServerData> server_;  // the server store's, or null
  std::vector<std::string> notes_;      // what the run passed over

  std::map<pid_t, int> exits_;  // pid -> wait status
  int hung_ = 0;
  int exit_status_ = 0;
};

}  // namespace parcelo::stations
