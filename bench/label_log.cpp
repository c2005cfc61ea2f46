// What the label log costs and how fast it is read.
//
// BM_Print/0 and /1: one Federal Express label from the list, headless, to
// a file device, without and with the log; durable syncs per label are
// counted by an interposer (fsync, fdatasync). Aim: at most one sync more
// per label with the log, and no visible delay.
//
// BM_Manifest and BM_List: parcelo-log over a log of N labels (1,000,000;
// 2,000 with PARCELO_BENCH_SMALL), spread over 1,000 days (a desk printing
// a thousand labels a day for three years); the manifest of one day against
// the same query in plain SQLite on the same file, and the tool's peak
// memory (maximum resident set, as time(1) reads it).
// Aims: the day's manifest in under 50 ms, memory flat in N.
//
// build/bench_label_log
#include "labels/label_log.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "labels/label_data.h"
#include "labels/labels.h"
#include "recfile/record_file.h"
#include "records/carrier.h"
#include "support/program_fixture.h"
#include "support/temp_dir.h"
#include "sync_count.h"

namespace parcelo {
namespace {

bool small() {
  return std::getenv("PARCELO_BENCH_SMALL") != nullptr;
}

// --- printing ---

struct PrintSetup {
  testing::TempDir dir;
  testing::HeadlessProgram hs;
  Program& p = hs.p;
  PrintSetup() {
    hs.make_files({&p.sender(federal_express()).file});
    testing::fill_ctl(p.ctl);
    testing::fill_recipient(p.rec);
    p.print_date = testing::label_date();
    DataFile& f = p.sender(federal_express()).file;
    testing::fill_fed_sender(f.buffer());
    f.add().ignore();  // a failure shows as an empty label
  }
};

void BM_Print(benchmark::State& state) {
  PrintSetup s;
  s.p.log_labels = state.range(0) != 0;
  // The first label makes the log; the runs weigh the labels after it.
  s.hs.run([&] { print_label(s.p, federal_express()); });
  const long before = g_syncs;
  for (auto _ : state) s.hs.run([&] { print_label(s.p, federal_express()); });
  state.counters["syncs"] = static_cast<double>(g_syncs - before) / state.iterations();
}
BENCHMARK(BM_Print)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One synced commit of plain SQLite in the same kind of file: the unit the
// log's cost is counted in.
void BM_OneCommit(benchmark::State& state) {
  testing::TempDir dir;
  sqlite3* db = nullptr;
  sqlite3_open_v2("ONE.DAT", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  sqlite3_exec(db,
               "PRAGMA journal_mode=DELETE; PRAGMA synchronous=EXTRA; CREATE TABLE t(x); "
               "INSERT INTO t VALUES(1)",
               nullptr, nullptr, nullptr);
  const long before = g_syncs;
  for (auto _ : state) sqlite3_exec(db, "UPDATE t SET x = x + 1", nullptr, nullptr, nullptr);
  state.counters["syncs"] = static_cast<double>(g_syncs - before) / state.iterations();
  sqlite3_close(db);
}
BENCHMARK(BM_OneCommit)->Unit(benchmark::kMillisecond);

// --- reading ---

constexpr int kDays = 1000;

int64_t log_size() {
  return small() ? 2000 : 1000000;
}

std::string day_text(int d) {
  return log_time_text(day_number(2026, 1, 1) + d, 0).substr(0, 10);
}

// The log of log_size() labels, made once, in a directory of its own.
struct BigLog {
  testing::TempDir dir;
  BigLog() {
    Record rec(label_log_file());
    DataFile log(dir.data(), label_log_file(), rec);
    share_label_log(log).ignore();
    LoggedLabel l;
    l.station = "clerk@desk1";
    l.carrier = "FED";
    Record r(fed_to_file());
    testing::fill_recipient(r);
    l.device = "LBL";
    l.bytes = std::string(420, 'x');
    const int64_t n = log_size();
    const int64_t per_batch = 50000;
    for (int64_t done = 0; done < n;) {
      std::vector<LoggedLabel> batch;
      for (int64_t i = 0; i < per_batch && done < n; ++i, ++done) {
        const int day = static_cast<int>(done * kDays / n);
        l.when = log_time_text(day_number(2026, 1, 1) + day, static_cast<int32_t>(done % 86400));
        r.set(Rec::R_NAME, "Recipient " + std::to_string(done % 997));
        l.recipient = r.image();
        batch.push_back(l);
      }
      append_logged_labels(log, batch).ignore();  // a failure shows as a short log
    }
  }
};

BigLog& big_log() {
  static BigLog b;
  return b;
}

// Runs parcelo-log with `args`, output thrown away; its peak memory in KiB
// as time(1) reads it from the tool alone (a child of this large process
// would count what it was forked with), -1 without time(1).
long run_tool(const std::string& args) {
  const std::string cmd = "/usr/bin/time -f %M -o tool.rss '" + std::string(PARCELO_LOG_BINARY) +
                          "' " + args + " >/dev/null";
  if (std::system(cmd.c_str()) != 0) return -1;
  long kib = -1;
  if (FILE* f = std::fopen("tool.rss", "r")) {
    if (std::fscanf(f, "%ld", &kib) != 1) kib = -1;
    std::fclose(f);
  }
  return kib;
}

void BM_Manifest(benchmark::State& state) {
  big_log();
  const std::string day = day_text(kDays / 2);
  long rss = 0;
  for (auto _ : state) rss = run_tool("manifest " + day);
  state.counters["labels"] = static_cast<double>(log_size());
  state.counters["max_rss_kib"] = static_cast<double>(rss);
}
BENCHMARK(BM_Manifest)->Unit(benchmark::kMillisecond);

// The tool's start and nothing else: what every run pays before it reads.
void BM_ToolStart(benchmark::State& state) {
  big_log();
  for (auto _ : state) run_tool("--version");
}
BENCHMARK(BM_ToolStart)->Unit(benchmark::kMillisecond);

// The same day's rows read with plain SQLite, through the same index.
void BM_ManifestSqlite(benchmark::State& state) {
  big_log();
  sqlite3* db = nullptr;
  sqlite3_open_v2("LABELS.DAT", &db, SQLITE_OPEN_READONLY, nullptr);
  const std::string day = day_text(kDays / 2);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT l_when, l_carrier, l_recipient, l_outcome, l_reprint_of FROM records "
                     "WHERE upper(l_when) >= ?1 AND upper(l_when) < ?2 ORDER BY upper(l_when)",
                     -1, &st, nullptr);
  int64_t rows = 0;
  for (auto _ : state) {
    sqlite3_bind_text(st, 1, day.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, (day + " 99").c_str(), -1, SQLITE_TRANSIENT);
    rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) ++rows;
    sqlite3_reset(st);
  }
  state.counters["rows"] = static_cast<double>(rows);
  sqlite3_finalize(st);
  sqlite3_close(db);
}
BENCHMARK(BM_ManifestSqlite)->Unit(benchmark::kMillisecond);

void BM_List(benchmark::State& state) {
  big_log();
  long rss = 0;
  for (auto _ : state) rss = run_tool("list");
  state.counters["max_rss_kib"] = static_cast<double>(rss);
}
BENCHMARK(BM_List)->Unit(benchmark::kMillisecond)->Iterations(1);

class Collect : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration) continue;
      ms[r.benchmark_name()] = r.GetAdjustedRealTime();
      for (const auto& [name, c] : r.counters) counters[r.benchmark_name() + ":" + name] = c.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ms, counters;
};

}  // namespace
}  // namespace parcelo

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  parcelo::Collect r;
  benchmark::RunSpecifiedBenchmarks(&r);
  const double without = r.ms["BM_Print/0"], with = r.ms["BM_Print/1"];
  std::printf(
      "label with the log: %.2f ms against %.2f ms without, %.2f ms more = %.2f synced commits; "
      "%.1f durable syncs against %.1f (one commit makes %.0f; aim: at most one commit more)\n",
      with, without, with - without,
      r.ms["BM_OneCommit"] > 0 ? (with - without) / r.ms["BM_OneCommit"] : 0.0,
      r.counters["BM_Print/1:syncs"], r.counters["BM_Print/0:syncs"],
      r.counters["BM_OneCommit:syncs"]);
  const double sql = r.ms["BM_ManifestSqlite"];
  std::printf(
      "manifest of one day over %.0f labels: %.1f ms (the tool's start alone %.1f ms; plain SQLite "
      "%.2f ms), peak memory %.0f KiB; list of them all: peak memory %.0f KiB\n",
      r.counters["BM_Manifest:labels"], r.ms["BM_Manifest"], r.ms["BM_ToolStart"], sql,
      r.counters["BM_Manifest:max_rss_kib"], r.counters["BM_List/iterations:1:max_rss_kib"]);
  benchmark::Shutdown();
  return 0;
}
