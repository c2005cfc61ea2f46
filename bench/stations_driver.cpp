/*
 * Runs station processes against one data store for a set time, disturbs them with faults and
 * passes the starting data on to the report. run() makes the data, opens the notice pipe, derives
 * the fault times from the start time and forks one process per slot. fault_loop() then turns
 * notices and the clock into calls of on_notice(), stopped() and reap(), which share the slots'
 * pids, exits_ and the done flags. Pipe and times must be set before the first spawn(), because a
 * station gets the pipe's descriptor and the deadline on its command line.
 */
#include "stations_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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
#include <string>

#include "stations_data.h"
#include "support/netns.h"

namespace parcelo::stations {

namespace fs = std::filesystem;

// Splits the time for nanosleep: 2500 ms becomes 2 s and 500,000,000 ns. A signal that interrupts
// the sleep ends it early, as the rest is not slept.
void sleep_ms(double ms) {
  if (ms <= 0) return;
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(std::fmod(ms, 1000.0) * 1e6)};
  nanosleep(&ts, nullptr);
}

double ms_of(int64_t ns) {
  return static_cast<double>(ns) / 1e6;
}

void Driver::spawn(int slot) {
  Slot& s = slots_[slot];
  // A fault victim gets the pipe's write end; the other stations get -1 in its place, so their
  // saves do not fill the pipe.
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
  // These pointers lead into the strings of args, so args must stay alive and unchanged until
  // execv.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string netns = server_ ? server_->netns_of(slot) : "";
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // A station never outlives the driver.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the driver died before prctl took effect, no death signal would come; a changed parent
    // pid shows that case.
    if (getppid() != parent) _exit(127);
    if (!netns.empty() && !testing::enter_netns(netns).ok()) _exit(126);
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
  // The second field is the command name in parentheses and may hold blanks, so it is skipped up
  // to the closing parenthesis before the state letter is read.
  const bool read = std::fscanf(f, "%*d (%*[^)]) %c", &state) == 1;
  std::fclose(f);
  return read && state == 'T';
}

// Handles the kill and the stop, each at most once, since their done flags shut the branch
// afterwards. fault_loop() also calls this with a made-up 'S' or 'T' when the wanted notice has
// not come in time.
void Driver::on_notice(char what, int slot, FileId file, bool hot) {
  const int64_t now = now_ns();
  if (!kill_done_ && slot == kill_slot_ && now >= kill_at_ && what == 'S') {
    // Somewhere inside the save the station has just begun.
    sleep_ms(std::uniform_real_distribution<double>(0, 3)(rng_));
    const pid_t pid = slots_[slot].pid;
    kill(pid, SIGKILL);
    // The status is collected here, under the old pid, because spawn() below overwrites the slot's
    // pid.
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
    // Raised before spawn(), which builds the log's name from it; otherwise the new process would
    // be given the killed one's log.
    ++slots_[slot].incarnation;
    spawn(slot);
    // With a single station the kill and stop slots are the same, and this notice came from the
    // process just killed, so it must not go on to the stop.
    return;
  }
  if (stop_done_ || slot != stop_slot_ || now < stop_at_) return;
  const pid_t pid = slots_[slot].pid;
  // A record others want too, so that they meet the hold. The station
  // stops itself between its held read and its write: holding the record,
  // outside SQLite's own locks (stations_station.cpp).
  if (what == 'P' && hot && !armed_) {
    // Arming happens once. The signal takes effect later, so fault_loop() watches the process
    // state and calls stopped() when it sees the stop.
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
    // Time is up without a hold: stopped anyway, outside the file's locks
    // (SQLite's and the write queue's) if it can be caught there.
    kill(pid, SIGUSR2);
    locked = true;
    // Stops the process, looks whether it is inside a write, and if so lets it run 0.3 ms before
    // the next try. The last try (i = 49) leaves it stopped even inside a write, so the loop ends
    // with SIGSTOP as the last signal sent.
    for (int i = 0; i < 50 && locked; ++i) {
      kill(pid, SIGSTOP);
      sleep_ms(0.5);
      locked = in_write(pid);
      if (locked && i < 49) {
        kill(pid, SIGCONT);
        sleep_ms(0.3);
      }
    }
  }
  // Asked while the station stands still, so that the answer describes the state it was stopped
  // in.
  const bool held = holding(stop_slot_, pid, file);
  if (by_itself) locked = in_write(pid);
  stopped_pid_ = pid;
  stopped_at_ = now_ns();
  continue_at_ = stopped_at_ + static_cast<int64_t>(stop_for_ms_ * 1e6);
  stop_done_ = true;
  char buf[240];
  std::snprintf(buf, sizeof buf, "station %d stopped with SIGSTOP at %.1f s for %.1f s, %s%s%s",
                stop_slot_, ms_of(stopped_at_ - start_ns_) / 1000, stop_for_ms_ / 1000,
                held ? "holding a record of " : "not holding a record",
                held ? std::string(file_def(file).dos_name).c_str() : "",
                !locked   ? ""
                : server_ ? ", inside a transaction"
                          : ", inside SQLite's lock");
  stop_report_ = buf;
}

// Without wait_all, collects the children that have already ended and returns at once. With it,
// blocks for one child after another.
void Driver::reap(bool wait_all, int64_t until) {
  for (;;) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, wait_all ? 0 : WNOHANG);
    if (pid <= 0) break;
    exits_[pid] = status;
    if (!wait_all) continue;
    // Slot 0 is unused. Just the current pid of each slot counts here; the status of a replaced
    // incarnation is in exits_ but does not stand for its slot.
    bool any = false;
    for (size_t i = 1; i < slots_.size(); ++i)
      if (!exits_.count(slots_[i].pid)) any = true;
    if (!any || now_ns() > until) break;
  }
}

void Driver::fault_loop() {
  // A read can end in the middle of a line; the remainder stays here until its newline arrives.
  std::string pending;
  while (now_ns() < deadline_ns_) {
    pollfd p{notify_rd_, POLLIN, 0};
    // The 10 ms limit keeps the timed faults below going when no notice comes.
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
      // The slot indexes slots_ in on_notice(), so a line with a missing field or a slot out of
      // range is dropped.
      if (std::sscanf(line.c_str(), "%c %d %c %lld %d", &what, &slot, &file, &sent, &hot) == 5 &&
          slot >= 1 && slot < static_cast<int>(slots_.size()))
        on_notice(what, slot, static_cast<FileId>(file), hot != 0);
    }
    const int64_t now = now_ns();
    // A tenth of the run. In a 10 s run the kill is due at 1.5 s and forced at 2.5 s; the stop is
    // due at 3 s and forced at 5 s.
    const int64_t late = static_cast<int64_t>(o_.seconds * 0.1e9);
    if (o_.faults && !kill_done_ && now >= kill_at_ + late)
      on_notice('S', kill_slot_, FileId::kTo, false);
    if (o_.faults && !stop_done_ && now >= stop_at_ + 2 * late)
      on_notice('T', stop_slot_, FileId::kTo, false);
    if (armed_ && !stop_done_ && is_stopped(slots_[stop_slot_].pid))
      stopped(slots_[stop_slot_].pid, true);
    // A zero continued_at_ means that SIGCONT is still owed.
    if (stopped_pid_ > 0 && continued_at_ == 0 && now >= continue_at_) {
      kill(stopped_pid_, SIGCONT);
      continued_at_ = now_ns();
    }
    if (o_.faults && server_ && !restart_done_ && now >= restart_at_) {
      restart_done_ = true;
      char at[32];
      std::snprintf(at, sizeof at, " at %.1f s", ms_of(now - start_ns_) / 1000);
      restart_report_ = server_->restart() + at;
    }
    if (o_.faults && !rename_done_ && now >= rename_at_) {
      rename_done_ = true;
      const std::string away = data_ + ".away";
      const int64_t t0 = now_ns();
      if (rename(data_.c_str(), away.c_str()) == 0) {
        // The loop stands still meanwhile, so notices and other faults that come due wait until
        // the directory is back.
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
  // The deadline can pass during the stop. A process left stopped could not reach its own end, and
  // run() would wait for it in vain.
  if (stopped_pid_ > 0 && continued_at_ == 0) {
    kill(stopped_pid_, SIGCONT);
    continued_at_ = now_ns();
  }
}

bool Driver::in_write(pid_t pid) const {
  return server_ ? server_->in_transaction(pid) : has_file_lock(path_of(data_, FileId::kTo), pid);
}

bool Driver::holding(int slot, pid_t pid, FileId file) const {
  if (!server_) return holds_one(path_of(data_, file), pid);
  // The station's key is in the log of its incarnation.
  StationLog l;
  const std::string log = logs_ + "/station-" + std::to_string(slot) + "." +
                          std::to_string(slots_[slot].incarnation) + ".log";
  // An unreadable log, or one that has no key yet (0), counts as not holding.
  return read_station_log(log, l) && l.station_key != 0 && server_->holds(file, l.station_key);
}

bool Driver::read_final(Contents& out, std::string& error) const {
  return server_ ? server_->read_contents(out, error) : read_contents(data_, out, error);
}

// The data directory: the SQLite files, or on the server made with the
// installer from SQLite files made beside it.
int Driver::make(Contents& initial) {
  std::string error;
  fs::create_directories(logs_);
  if (o_.server_store) {
    bool missing = false;
    server_ = ServerData::start(o_, error, notes_, missing);
    if (!server_) {
      std::fprintf(stderr, "bench_stations: %s\n", error.c_str());
      return missing ? 77 : 2;
    }
  }
  const std::string made = server_ ? root_ + "/seed" : data_;
  bool ok = make_data(made, error);
  if (ok && server_) ok = server_->make(data_, made, error);
  // Read back from the finished store, so the judgement starts from what the stations can really
  // meet.
  if (ok) ok = read_final(initial, error);
  if (ok) return 0;
  std::fprintf(stderr, "bench_stations: %s\n", error.c_str());
  return 2;
}

int Driver::run() {
  Contents initial;
  if (const int made = make(initial); made != 0) return made;
  int fds[2];
  if (pipe(fds) != 0) return 2;
  notify_rd_ = fds[0];
  notify_wr_ = fds[1];
  // The read end closes on exec. The write end has to stay open across it, as the victims use it
  // by number.
  fcntl(notify_rd_, F_SETFD, FD_CLOEXEC);
  // fault_loop() reads until the pipe is empty; a blocking read would hang there.
  fcntl(notify_rd_, F_SETFL, O_NONBLOCK);
  // A station never waits on the driver.
  fcntl(notify_wr_, F_SETFL, O_NONBLOCK);

  rng_.seed(o_.seed);
  const int n = o_.stations;
  // Seed 1 with 4 stations gives kill slot 2 and stop slot 3. A lone station takes both faults.
  kill_slot_ = 1 + static_cast<int>(o_.seed % n);
  stop_slot_ = n >= 2 ? 1 + static_cast<int>((o_.seed + 1) % n) : kill_slot_;
  start_ns_ = now_ns();
  deadline_ns_ = start_ns_ + static_cast<int64_t>(o_.seconds * 1e9);
  kill_at_ = start_ns_ + static_cast<int64_t>(o_.seconds * 0.15e9);
  stop_at_ = start_ns_ + static_cast<int64_t>(o_.seconds * 0.3e9);
  // At most a quarter of the run: with a 2000 ms lock timeout and 10 s, the smaller of 5000 and
  // 2500 ms.
  stop_for_ms_ = std::min(2.5 * o_.lock_timeout_ms, o_.seconds * 250);
  restart_at_ = start_ns_ + static_cast<int64_t>(o_.seconds * 0.55e9);
  rename_at_ = start_ns_ + static_cast<int64_t>(o_.seconds * 0.75e9);
  away_ms_ = std::clamp(o_.seconds * 100, 500.0, 2000.0);

  for (int s = 1; s <= n; ++s) spawn(s);
  fault_loop();
  // Every station ends at its next wait for a key after the deadline.
  const int64_t grace = now_ns() + static_cast<int64_t>((15000 + 3.0 * o_.lock_timeout_ms) * 1e6);
  reap(true, grace);
  for (size_t i = 1; i < slots_.size(); ++i) {
    if (exits_.count(slots_[i].pid)) continue;
    // A station without a wait status is killed, and its status is recorded as for one that ended
    // by itself.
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

}  // namespace parcelo::stations
