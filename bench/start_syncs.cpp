// A start of the program on a data directory with nothing to repair: the
// real PARCEL01 on the headless terminal, up to the main screen's first key
// wait. Counts the durable syncs of each start (fsync and fdatasync, caught
// by an interposer in this program) and times it, against one synced commit
// of plain SQLite on the same directory, what a date stamp costs. The
// directory was stamped today by its first start, so a start writes nothing.
// Aim: no durable sync at all.
//
// build/bench_start_syncs (the same at every size; the data files are tiny).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "recfile/record_file.h"
#include "shell/shell.h"
#include "support/program_fixture.h"
#include "support/temp_dir.h"
#include "sync_count.h"

namespace parcelo {
namespace {

// The directory after a first start: every file made, the options record
// there, the colour file written.
struct DataDir {
  testing::TempDir dir;
  DataDir() {
    // A failure shows in the runs.
    install_data_file(testing::current_data(), fed_ctl_file()).ignore();
    Record ctl(fed_ctl_file());
    DataFile file(testing::current_data(), fed_ctl_file(), ctl);
    file.share().ignore();
    ctl.set(Ctl::DEVICE, "PRN");
    file.add().ignore();
    file.close();
  }
};

// PARCEL01 until the main screen waits for a key.
void start_program() {
  testing::HeadlessProgram hp(day_number(2026, 12, 20), 10 * 3600);
  hp.devices.refuse_all();
  Shell shell(hp.p);
  hp.run_top([&shell] { shell.parcel01(); });
}

DataDir& data_dir() {
  static DataDir d;
  static const bool started = (start_program(), true);
  (void)started;
  return d;
}

void BM_Start(benchmark::State& state) {
  data_dir();
  const long before = g_syncs;
  for (auto _ : state) start_program();
  state.counters["syncs"] = static_cast<double>(g_syncs - before) / state.iterations();
}
BENCHMARK(BM_Start)->Unit(benchmark::kMillisecond);

void BM_OneCommit(benchmark::State& state) {
  data_dir();
  sqlite3* db = nullptr;
  sqlite3_open_v2("FED_CTL.DAT", &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_exec(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=EXTRA", nullptr, nullptr,
               nullptr);
  const long before = g_syncs;
  for (auto _ : state)
    sqlite3_exec(db, "UPDATE records SET label_date = label_date WHERE recno = 1", nullptr, nullptr,
                 nullptr);
  state.counters["syncs"] = static_cast<double>(g_syncs - before) / state.iterations();
  sqlite3_close(db);
}
BENCHMARK(BM_OneCommit)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration and syncs for the summary.
class Collect : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration) continue;
      ms[r.run_name.function_name] = r.GetAdjustedRealTime();
      auto it = r.counters.find("syncs");
      if (it != r.counters.end()) syncs[r.run_name.function_name] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ms, syncs;
};

}  // namespace
}  // namespace parcelo

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  parcelo::Collect report;
  benchmark::RunSpecifiedBenchmarks(&report);
  const double commit = report.ms["BM_OneCommit"];
  std::printf(
      "start with nothing to repair: %.1f durable syncs (aim 0; one commit makes %.0f), %.2f ms = "
      "%.2f synced commits\n",
      report.syncs["BM_Start"], report.syncs["BM_OneCommit"], report.ms["BM_Start"],
      commit > 0 ? report.ms["BM_Start"] / commit : 0.0);
  benchmark::Shutdown();
  return 0;
}
