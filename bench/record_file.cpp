// The record file services against plain SQLite on one big recipient file:
// a list page (set at a name, 12 next, read as the program reads between
// two key waits) against the same 12 rows from one prepared statement; share of the big file
// against an empty one; build against a plain CREATE INDEX. Prints the three ratios and peak
// memory.
//
// Full size (1,000,000 recipients): build/bench_record_file
// CI size (2,000): PARCELO_BENCH_SMALL=1 build/bench_record_file
#include "recfile/record_file.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "support/temp_dir.h"

namespace parcelo {
namespace {

int recipients() {
  return std::getenv("PARCELO_BENCH_SMALL") ? 2000 : 1000000;
}

std::string name_for(uint64_t n) {
  static const char* const first[] = {"Adams", "Baker", "Clark", "Davis", "Evans", "Frank",
                                      "Green", "Hill",  "Irwin", "Jones", "King",  "Lewis"};
  return std::string(first[n % 12]) + " " + std::to_string(n % 99991);
}

// The big file FED_TO.DAT and an empty EMPTY/FED_TO.DAT, made once.
struct Files {
  testing::TempDir dir;
  std::unique_ptr<DataDirectory> empty;
  Files() {
    install_data_file(dir.data(), fed_to_file()).ignore();  // a failure shows in the runs
    sqlite3* db = nullptr;
    sqlite3_open("FED_TO.DAT", &db);
    sqlite3_exec(db, "PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO records (r_name, r_phone, r_company, r_dept, r_street, "
                       "r_city, r_state, r_zip) VALUES (?1, '212 555-0100', 'Company', "
                       "'3F', '100 Main Street', 'Springfield', 'IL', '62701')",
                       -1, &st, nullptr);
    std::mt19937_64 gen(42);
    for (int i = 0; i < recipients(); ++i) {
      const std::string name = name_for(gen());
      sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    std::filesystem::create_directory(dir / "EMPTY");
    empty = std::make_unique<DataDirectory>(dir / "EMPTY");
    install_data_file(*empty, fed_to_file()).ignore();  // a failure shows in the runs
  }
};

Files& files() {
  static Files f;
  return f;
}

// One list page: set at a name, 12 next. `at_key_wait`: as the program
// reads, the page in one read transaction that the key wait ends;
// otherwise as a tool reads, each step in a transaction of its own.
void page_fill(benchmark::State& state, bool at_key_wait) {
  DataDirectory& data = files().dir.data();
  data.defer_read_ends(at_key_wait);
  Record rec(fed_to_file());
  DataFile f(data, fed_to_file(), rec);
  f.share().ignore();  // a failure shows in the figures
  std::mt19937_64 gen(7);
  for (auto _ : state) {
    rec.clear();
    rec.set(Rec::R_NAME, name_for(gen()));
    f.set_at_key();
    for (int i = 0; i < 12; ++i) f.next().ignore();  // the page fill is what is timed
    benchmark::DoNotOptimize(f.pointer());
    data.end_reads();
  }
  data.defer_read_ends(false);
}
void BM_PageFill(benchmark::State& state) {
  page_fill(state, true);
}
void BM_PageFillEachStep(benchmark::State& state) {
  page_fill(state, false);
}
BENCHMARK(BM_PageFill);
BENCHMARK(BM_PageFillEachStep);

void BM_RawPage(benchmark::State& state) {
  files();
  sqlite3* db = nullptr;
  sqlite3_open_v2("FED_TO.DAT", &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT recno, r_name, r_phone, r_company, r_dept, r_street, r_city, "
                     "r_state, r_zip FROM records WHERE upper(r_name) >= ?1 ORDER BY "
                     "upper(r_name), recno LIMIT 12",
                     -1, &st, nullptr);
  std::mt19937_64 gen(7);
  for (auto _ : state) {
    std::string key = name_for(gen());
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    int64_t sum = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      sum += sqlite3_column_int64(st, 0);
      for (int c = 1; c <= 8; ++c) benchmark::DoNotOptimize(sqlite3_column_text(st, c));
    }
    sqlite3_reset(st);
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
}
BENCHMARK(BM_RawPage);

void share_in(benchmark::State& state, DataDirectory& where) {
  Record rec(fed_to_file());
  DataFile f(where, fed_to_file(), rec);
  for (auto _ : state) {
    f.share().ignore();  // a failure shows in the figures
    f.close();
  }
}
void BM_ShareBig(benchmark::State& state) {
  share_in(state, files().dir.data());
}
void BM_ShareEmpty(benchmark::State& state) {
  share_in(state, *files().empty);
}
BENCHMARK(BM_ShareBig);
BENCHMARK(BM_ShareEmpty);

void BM_Build(benchmark::State& state) {
  Record rec(fed_to_file());
  DataFile f(files().dir.data(), fed_to_file(), rec);
  for (auto _ : state) f.build().ignore();  // the rebuild is what is timed
}
BENCHMARK(BM_Build)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_CreateIndex(benchmark::State& state) {
  files();
  sqlite3* db = nullptr;
  sqlite3_open_v2("FED_TO.DAT", &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_exec(db, "PRAGMA synchronous=EXTRA", nullptr, nullptr, nullptr);
  for (auto _ : state) {
    sqlite3_exec(
        db,
        "BEGIN; DROP INDEX r_name_key; CREATE INDEX r_name_key ON records(upper(r_name)); COMMIT",
        nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
}
BENCHMARK(BM_CreateIndex)->Iterations(3)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration for the ratios.
class Collect : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration)
        ns[r.run_name.function_name] = r.GetAdjustedRealTime() * unit_ns(r.time_unit);
    ConsoleReporter::ReportRuns(runs);
  }
  static double unit_ns(benchmark::TimeUnit u) {
    switch (u) {
      case benchmark::kMillisecond:
        return 1e6;
      case benchmark::kMicrosecond:
        return 1e3;
      case benchmark::kSecond:
        return 1e9;
      default:
        return 1;
    }
  }
  std::map<std::string, double> ns;
};

}  // namespace
}  // namespace parcelo

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  parcelo::Collect report;
  benchmark::RunSpecifiedBenchmarks(&report);
  auto ratio = [&](const char* a, const char* b) {
    const double x = report.ns[a], y = report.ns[b];
    return y > 0 ? x / y : 0.0;
  };
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf(
      "recipients %d: page fill / raw query %.2f (aim <= 3; each step on its own %.2f), share "
      "big / empty %.2f (aim <= 2), build / CREATE INDEX %.2f (aim <= 1.2), peak RSS %ld KiB\n",
      parcelo::recipients(), ratio("BM_PageFill", "BM_RawPage"),
      ratio("BM_PageFillEachStep", "BM_RawPage"), ratio("BM_ShareBig", "BM_ShareEmpty"),
      ratio("BM_Build", "BM_CreateIndex"), ru.ru_maxrss);
  benchmark::Shutdown();
  return 0;
}
