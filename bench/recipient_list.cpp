// The recipient list on a small and a big FED_TO.DAT, driven headless:
// opening, a locate, PgDn, Ctrl-PgDn and Ctrl-PgUp. Each action's time on
// the big file is printed as a ratio to the small one; the list reads a page
// or two whatever the size, so the ratios should stay small (aim: under 3).
//
// Full size: build/bench_recipient_list (1,000 and 1,000,000 recipients).
// PARCELO_BENCH_SMALL=1: 1,000 and 20,000.
#include "lists/recipient_list.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "labels/devices.h"
#include "records/program.h"
#include "services/headless.h"
#include "support/key_wait_reads.h"
#include "support/temp_dir.h"

namespace parcelo {
namespace {

class NoDevices : public Devices {
 public:
  std::unique_ptr<OutputDevice> open(std::string_view, bool, std::string& error) override {
    error = "NO DEVICE";
    return nullptr;
  }
  std::unique_ptr<OutputDevice> standard_printer(std::string& error) override {
    error = "NO DEVICE";
    return nullptr;
  }
};

// A name for recipient i, spread over the alphabet so that key order is not
// record order: four letters and a number.
std::string name_of(int64_t i) {
  uint64_t h = static_cast<uint64_t>(i) * 2654435761u % 456976u;  // 26^4
  std::string s;
  for (int k = 0; k < 4; ++k) {
    s.push_back(static_cast<char>('A' + h % 26));
    h /= 26;
  }
  return s + " " + std::to_string(i);
}

// Makes FED_TO.DAT with `n` recipients in the current directory: the empty
// file from the record services, the rows in one SQLite transaction.
bool generate(int64_t n) {
  Record r(fed_to_file());
  DataFile f(fed_to_file(), r);
  f.create();
  if (f.error_code() != 0) {
    std::fprintf(stderr, "create: %s\n", f.error_text().c_str());
    return false;
  }
  f.close();
  sqlite3* db = nullptr;
  if (sqlite3_open("FED_TO.DAT", &db) != SQLITE_OK) return false;
  sqlite3_exec(db, "PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO records (r_name, r_phone, r_company, r_dept, r_street, r_city,"
                     " r_state, r_zip) VALUES (?, '000 000-0000', ?, '', ?, 'Springfield', 'IL',"
                     " '62701')",
                     -1, &st, nullptr);
  bool ok = st != nullptr;
  for (int64_t i = 1; ok && i <= n; ++i) {
    std::string name = name_of(i), company = "Company " + std::to_string(i),
                street = std::to_string(i) + " Main St";
    sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, company.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, street.c_str(), -1, SQLITE_TRANSIENT);
    ok = sqlite3_step(st) == SQLITE_DONE;
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

long peak_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// One data directory with its program, kept for the whole run.
struct Station {
  explicit Station(int64_t n) : size(n) {
    term.attach_clock(&clock);
    ok = generate(n);
    p.rec_file.share();
    ok = ok && p.rec_file.error_code() == 0;
    if (!ok)
      std::fprintf(stderr, "FED_TO.DAT of %lld: %s\n", static_cast<long long>(n),
                   p.rec_file.error_text().c_str());
  }
  // Runs the maintenance list over `keys` and Esc.
  void run(const std::vector<int>& keys) {
    for (int k : keys) term.push(k);
    term.tick();
    term.push(key::kEsc);
    recp_list(p);
  }

  int64_t size;
  bool ok = false;
  testing::TempDir dir;
  HeadlessTerminal term;
  FakeClock clock{day_number(1994, 12, 25), 10 * 3600};
  Screens scr{term, clock};
  testing::KeyWaitReads reads{scr};
  NoDevices devices;
  Program p{scr, devices};
};

struct Action {
  const char* name;
  std::vector<int> keys;
};

const std::vector<Action>& actions() {
  static const std::vector<Action> a = {
      {"open", {}},
      {"locate", {'M', 'N', 'O'}},
      {"pgdn", {key::kPgDn}},
      {"ctrl_pgdn", {key::kCtrlPgDn}},
      {"ctrl_pgup", {key::kCtrlPgDn, key::kCtrlPgUp}},
  };
  return a;
}

// Keeps each run's time per iteration, by name.
class Collect : public benchmark::ConsoleReporter {
 public:
  Collect() : ConsoleReporter(OO_None) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace
}  // namespace parcelo

int main(int argc, char** argv) {
  using namespace parcelo;
  const bool small = std::getenv("PARCELO_BENCH_SMALL") != nullptr;
  const int64_t sizes[2] = {1000, small ? 20000 : 1000000};
  benchmark::Initialize(&argc, argv);

  std::vector<std::unique_ptr<Station>> stations;
  long rss[2] = {0, 0};
  Collect collect;
  for (int s = 0; s < 2; ++s) {
    stations.push_back(std::make_unique<Station>(sizes[s]));
    Station* st = stations.back().get();
    if (!st->ok) return 1;
    for (const Action& a : actions()) {
      std::string name = std::string(a.name) + "/" + std::to_string(sizes[s]);
      benchmark::RegisterBenchmark(name.c_str(), [st, &a](benchmark::State& state) {
        for (auto _ : state) st->run(a.keys);
      });
    }
    benchmark::RunSpecifiedBenchmarks(&collect);
    benchmark::ClearRegisteredBenchmarks();
    rss[s] = peak_rss_kb();
  }

  std::printf("\nper action, time on %lld recipients / time on %lld (aim: under 3)\n",
              static_cast<long long>(sizes[1]), static_cast<long long>(sizes[0]));
  for (const Action& a : actions()) {
    double t0 = collect.times[std::string(a.name) + "/" + std::to_string(sizes[0])];
    double t1 = collect.times[std::string(a.name) + "/" + std::to_string(sizes[1])];
    std::printf("  %-10s %8.2f\n", a.name, t0 > 0 ? t1 / t0 : 0.0);
  }
  std::printf("peak RSS: %ld kB after %lld, %ld kB after %lld\n", rss[0],
              static_cast<long long>(sizes[0]), rss[1], static_cast<long long>(sizes[1]));
  benchmark::Shutdown();
  return 0;
}
