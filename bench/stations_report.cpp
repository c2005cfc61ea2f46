// The end of a load run: what the files and the stations' logs show, printed
// as figures, and the verdict.
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "stations_data.h"
#include "stations_driver.h"

namespace parcelo::stations {

namespace fs = std::filesystem;

// Turns what a load run left behind, the station logs and the data, into printed figures and an
// exit status. Driver::report reads the logs, has check_files inspect the files and the server,
// compares the first and final contents through judge, and has tally reduce the logs to counts and
// latencies. Findings gather as text in one shared problems list, which add_problems completes
// before the verdict is joined from it. Spread takes samples unsorted, so done must run before a
// percentile or the worst value is read.
struct Spread {
  std::vector<double> v;
  void add(double x) { v.push_back(x); }
  void done() { std::sort(v.begin(), v.end()); }
  // Nearest-rank percentile: with 150 samples, at(0.99) takes index ceil(148.5) - 1 = 148, the
  // second largest. An empty spread gives 0, so a run without samples still prints.
  double at(double q) const {
    if (v.empty()) return 0;
    const size_t i = static_cast<size_t>(std::ceil(q * static_cast<double>(v.size()))) - 1;
    return v[std::min(i, v.size() - 1)];
  }
  // With an even count this is the upper of the two middle values: v[2] of 4 samples.
  double median() const { return v.empty() ? 0 : v[v.size() / 2]; }
  double worst() const { return v.empty() ? 0 : v.back(); }
};

// What the data files show at the end.
struct FileCheck {
  // killed_holds is kept apart from holds_left because a killed station had no chance to release
  // its records; only holds_left counts against the run.
  int hot_journals = 0, bad_integrity = 0, holds_left = 0, killed_holds = 0;
};

// The stations' logs in figures.
struct Tally {
  Spread keys, saves, startup;
  std::map<int, int> stored_by_slot, refused_by_slot;
  int attempts = 0, stored = 0, refused = 0, failed = 0, ended_early = 0, script_notes = 0;
  long key_count = 0;
  std::map<std::string, int> stops;
  int failed_stations = 0;
};

namespace {

void figure(const char* name, const std::string& value) {
  std::printf("%s: %s\n", name, value.c_str());
}
void figure(const char* name, double value, int decimals = 2) {
  std::printf("%s: %.*f\n", name, decimals, value);
}

// The smallest value over the median, so 1 means even shares: {2, 4, 6, 8} gives 2 / 6 = 0.33. An
// empty list or a median of 0 gives 0 instead of a division by zero.
double worst_to_median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() || v[v.size() / 2] <= 0 ? 0.0 : v.front() / v[v.size() / 2];
}

// The total first, then each text with its count: 2 of A and 1 of B give 3, 2 "A", 1 "B".
std::string stop_text(const std::map<std::string, int>& stops) {
  int n = 0;
  for (const auto& [t, c] : stops) n += c;
  std::string text = std::to_string(n);
  for (const auto& [t, c] : stops) text += ", " + std::to_string(c) + " \"" + t + "\"";
  return text;
}

// Whatever is added here makes the run fail. Refused and failed saves, hot journals and the holds
// of killed stations are printed as figures but are not problems; lost updates go straight into
// the verdict line and exit status in report.
void add_problems(const Tally& t, const Findings& fnd, const FileCheck& files, int hung,
                  std::vector<std::string>& problems) {
  auto count = [&](int n, const std::string& what) {
    if (n) problems.push_back(std::to_string(n) + what);
  };
  count(files.bad_integrity, " files failed integrity_check");
  count(fnd.half_written, " records half written");
  count(fnd.unknown_records, " records no save wrote");
  count(fnd.duplicates, " records twice");
  count(fnd.forks, " forked records");
  count(fnd.bad_refusals, " refusals without another's values");
  if (fnd.sender_counts) problems.push_back("a single-record file lost or gained a record");
  count(files.holds_left, " holds left");
  count(hung, " stations hung");
  count(t.failed_stations, " stations failed");
  count(t.ended_early, " stations ended early");
  if (t.stored == 0) problems.push_back("no save was stored");
}

}  // namespace

FileCheck Driver::check_files(const std::vector<StationLog>& logs,
                              std::vector<std::string>& problems) const {
  FileCheck c;
  if (server_) {
    std::set<int64_t> killed_keys;
    // The server names a hold by station key while the driver knows its victims by pid; the logs
    // carry both, so they translate one into the other.
    for (const StationLog& l : logs)
      if (killed_pids_.count(l.pid)) killed_keys.insert(l.station_key);
    // The server's check only appends texts, so the growth of the list is the number of faults it
    // found.
    const size_t before = problems.size();
    server_->check(problems);
    c.bad_integrity += static_cast<int>(problems.size() - before);
    for (int64_t key : server_->hold_keys()) {
      if (killed_keys.count(key)) {
        ++c.killed_holds;
      } else {
        ++c.holds_left;
        problems.push_back("the server still holds a record of station key " + std::to_string(key));
      }
    }
  }
  // A journal still beside its file is counted for the figures only.
  for (FileId f : kFiles)
    if (fs::exists(path_of(data_, f) + "-journal")) ++c.hot_journals;
  std::vector<std::string> all_files;
  for (FileId f : kFiles) all_files.push_back(path_of(data_, f));
  all_files.push_back(data_ + "/COLOR.DAT");
  for (const std::string& path : all_files) {
    if (!fs::exists(path)) continue;
    const std::string r = integrity(path);
    if (r != "ok") {
      ++c.bad_integrity;
      problems.push_back(fs::path(path).filename().string() + " integrity_check: " + r);
    }
    // Holds in the files are kept by pid, so here the killed stations can be looked up directly.
    for (int64_t pid : holders(path)) {
      if (killed_pids_.count(pid)) {
        ++c.killed_holds;
      } else {
        ++c.holds_left;
        problems.push_back(fs::path(path).filename().string() + " still holds a record of pid " +
                           std::to_string(pid));
      }
    }
  }
  return c;
}

Tally Driver::tally(const std::vector<StationLog>& logs) const {
  // The stopped station's own keys and saves while it was stopped are not
  // the program's latency.
  auto stopped_during = [&](const StationLog& l, int64_t from, int64_t latency) {
    // True when the key or save overlaps the stop. With a stop from 100 to 200, one given at 90
    // that took 20 ends at 110 and is left out; one given at 50 that took 20 ended before it and
    // is kept.
    return stopped_pid_ > 0 && l.pid == stopped_pid_ && from <= continued_at_ &&
           from + latency >= stopped_at_;
  };
  Tally t;
  for (const StationLog& l : logs) {
    if (l.ready_ns > 0) t.startup.add(ms_of(l.ready_ns - l.spawned_ns));
    // Counts the stopped station's keys too, so this can exceed the number of samples in t.keys.
    t.key_count += static_cast<long>(l.samples.size());
    for (auto [at, lat] : l.samples)
      if (!stopped_during(l, at, lat)) t.keys.add(ms_of(lat));
    // Creates the slot's entry even when nothing was stored, so a station that got no save through
    // enters the fairness figures as 0 instead of vanishing from them.
    t.stored_by_slot[l.slot] += 0;
    for (const SaveRec& s : l.saves) {
      ++t.attempts;
      // A save without an end, as when its station was killed, has no latency or outcome. It stays
      // in attempts, which can therefore exceed stored, refused and failed together.
      if (!s.ended) continue;
      if (!stopped_during(l, s.given_ns, s.latency_ns)) t.saves.add(ms_of(s.latency_ns));
      switch (s.outcome) {
        case Outcome::kStored:
          ++t.stored;
          ++t.stored_by_slot[l.slot];
          break;
        case Outcome::kRefused:
          ++t.refused;
          ++t.refused_by_slot[l.slot];
          break;
        case Outcome::kFailed:
          ++t.failed;
          break;
      }
    }
    for (const auto& [what, text] : l.notes) {
      if (what == "stop")
        ++t.stops[text];
      else
        ++t.script_notes;
    }
    // The two tests exclude each other through clean_end, so one log adds at most 1. A clean end
    // for a reason other than the deadline counts as early as well.
    if (!l.clean_end && !killed_pids_.count(l.pid)) ++t.ended_early;
    if (l.clean_end && l.end_how != "deadline") ++t.ended_early;
  }
  t.keys.done();
  t.saves.done();
  t.startup.done();
  for (const auto& [pid, status] : exits_) {
    // A killed station cannot exit with status 0, so its status says nothing about the program.
    if (killed_pids_.count(pid)) continue;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++t.failed_stations;
  }
  return t;
}

void Driver::print_figures(const Tally& t, const Findings& fnd, const FileCheck& files) const {
  // Fairness: the saves each station got through the locks (stored or
  // refused after the held read), and those stored.
  std::vector<double> through, kept;
  for (const auto& [slot, count] : t.stored_by_slot) {
    const bool faulted = o_.faults && (slot == kill_slot_ || slot == stop_slot_);
    // With more than two stations the faulted slots are left out, since the fault itself cost them
    // saves. With one or two they stay, so that there is still something to compare.
    if (faulted && o_.stations > 2) continue;
    // Unlike stored_by_slot, this map has no entry for a slot without refusals, hence the lookup.
    const auto refused = t.refused_by_slot.find(slot);
    through.push_back(count + (refused == t.refused_by_slot.end() ? 0 : refused->second));
    kept.push_back(count);
  }
  figure("store", server_ ? server_->describe() : "sqlite, the data directory's files");
  for (const std::string& n : notes_) figure("passed over", n);
  figure("stations", std::to_string(o_.stations));
  figure("seconds", o_.seconds, 0);
  figure("seed", std::to_string(o_.seed));
  figure("lock timeout", o_.lock_timeout_ms, 0);
  figure("pace", o_.pace);
  figure("start to main screen median", t.startup.median());
  figure("start to main screen worst", t.startup.worst());
  figure("keys", std::to_string(t.key_count));
  figure("key-to-screen median (keys that save excluded)", t.keys.median());
  figure("key-to-screen p99", t.keys.at(0.99));
  figure("key-to-screen worst", t.keys.worst());
  figure("save latency median", t.saves.median());
  figure("save latency p99", t.saves.at(0.99));
  figure("save latency worst", t.saves.worst());
  figure("saves", std::to_string(t.attempts));
  figure("saves stored", std::to_string(t.stored));
  figure("saves per second", t.stored / o_.seconds);
  figure("conflicts reported", std::to_string(t.refused));
  figure("saves failed", std::to_string(t.failed));
  figure("saves unacknowledged (station killed)", std::to_string(fnd.unacknowledged) + " (" +
                                                      std::to_string(fnd.unacknowledged_landed) +
                                                      " landed)");
  figure("refusals showing a record added under a deleted one's number",
         std::to_string(fnd.reused_numbers));
  // An upper bound taken from the worst latencies, not a wait measured by itself.
  figure("longest wait for another's hold or lock", std::max(t.keys.worst(), t.saves.worst()));
  figure("fairness (worst station's saves / median station's)", worst_to_median(through));
  figure("fairness of saves stored", worst_to_median(kept));
  figure("stop prompts", stop_text(t.stops));
  figure("script notes", std::to_string(t.script_notes));
  figure("fault kill", o_.faults ? kill_report_ : "off");
  figure("fault stop", o_.faults ? stop_report_ : "off");
  figure("fault directory", o_.faults ? rename_report_ : "off");
  if (server_) figure("fault server", o_.faults ? restart_report_ : "off");
  // The error_code form does not throw; a missing label file is printed as 0 bytes.
  std::error_code size_ec;
  const auto bytes = fs::file_size(data_ + "/LBL", size_ec);
  figure("label file LBL bytes", std::to_string(size_ec ? 0 : bytes));
  figure("hot journals at end", std::to_string(files.hot_journals));
  figure("holds left", std::to_string(files.holds_left) + " (" +
                           std::to_string(files.killed_holds) + " of killed stations)");
  for (const std::string& d : fnd.details) figure("found", d);
}

void Driver::report(const Contents& initial) {
  std::vector<StationLog> logs;
  std::error_code ec;
  // If the log directory cannot be opened the loop does not run, and the run then fails because no
  // save was stored.
  for (const auto& e : fs::directory_iterator(logs_, ec)) {
    StationLog l;
    if (read_station_log(e.path().string(), l)) logs.push_back(std::move(l));
  }
  std::vector<std::string> problems;
  const FileCheck files = check_files(logs, problems);
  Contents final_data;
  std::string error;
  // A failed read becomes a problem and the report goes on, so the figures are still printed and
  // the exit status is 1.
  if (!read_final(final_data, error)) problems.push_back("cannot read " + error);
  const Findings fnd = judge(initial, final_data, logs);
  const Tally t = tally(logs);
  print_figures(t, fnd, files);
  add_problems(t, fnd, files, hung_, problems);
  std::string verdict;
  for (const std::string& p : problems) verdict += (verdict.empty() ? "" : "; ") + p;
  std::printf("lost updates: %d, integrity: %s\n", fnd.lost,
              verdict.empty() ? "ok" : verdict.c_str());
  exit_status_ = fnd.lost || !problems.empty() ? 1 : 0;
}

}  // namespace parcelo::stations
