// parcelo-recipients' import and export against the sqlite3 tool on the
// same data: importing a generated CSV against sqlite3's own .import of the
// same file into a plain table and into one with the same key index, and exporting every recipient
// against `sqlite3 -csv` of the same query. Prints the ratios and the peak memory of the tool's
// import and export at a tenth, the full and three times the size.
//
// Full size (1,000,000 rows): build/bench_recipients_io
// CI size (2,000): PARCELO_BENCH_SMALL=1 build/bench_recipients_io
#include "recipients/recipients_io.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench_support.h"
#include "recfile/record_file.h"
#include "support/temp_dir.h"

namespace parcelo {
namespace {

namespace fs = std::filesystem;
using namespace recipients;

int rows() {
  return std::getenv("PARCELO_BENCH_SMALL") ? 2000 : 1000000;
}

// A CSV the shape of a spreadsheet export: a few quoted fields, most not.
void write_csv(const std::string& path, int n) {
  static const char* const first[] = {"Adams", "Baker", "Clark", "Davis", "Evans", "Frank",
                                      "Green", "Hill",  "Irwin", "Jones", "King",  "Lewis"};
  static const char* const cities[] = {"Springfield", "Portland", "Austin", "Denver", "Boston"};
  std::ofstream out(path, std::ios::binary);
  out << "Name,Phone,Company,Department,Street,City,State,ZIP\r\n";
  std::mt19937_64 gen(42);
  for (int i = 0; i < n; ++i) {
    const uint64_t r = gen();
    out << first[r % 12] << ' ' << i << ",212 555-" << 1000 + r % 9000 << ",";
    if (r % 5 == 0) {
      out << "\"Company " << r % 997 << ", Inc\"";
    } else {
      out << "Company " << r % 997;
    }
    out << ",3F," << 1 + r % 9999 << " Main Street," << cities[r % 5] << ",IL," << 10000 + r % 89999
        << "\r\n";
  }
  out.close();
  // On the disk before anything is timed: the first benchmark would pay for writing it back.
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

struct Data {
  testing::TempDir dir;
  Data() {
    write_csv("rows.csv", rows());
    write_csv("tenth.csv", rows() / 10);
  }
};

Data& data() {
  static Data d;
  return d;
}

void fresh_data_file() {
  fs::remove("FED_TO.DAT");
  install_data_file(testing::current_data(), fed_to_file())
      .ignore();  // a failure shows in the run that follows
}

void import_file(const char* file, benchmark::State* state) {
  ImportOptions opt;
  opt.file = file;
  const ImportResult r = import_recipients(testing::current_data(), opt);
  if (state && (r.status != ImportStatus::kDone || r.summary.added == 0))
    state->SkipWithError(r.message.c_str());
}

void BM_Import(benchmark::State& state) {
  data();
  for (auto _ : state) {
    state.PauseTiming();
    fresh_data_file();
    state.ResumeTiming();
    import_file("rows.csv", &state);
  }
}
BENCHMARK(BM_Import)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SqliteImport(benchmark::State& state) {
  data();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove("plain.db");
    state.ResumeTiming();
    if (std::system("sqlite3 plain.db '.import --csv rows.csv plain'") != 0)
      state.SkipWithError("sqlite3 .import failed");
  }
}
BENCHMARK(BM_SqliteImport)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The fair peer: the same rows into a table with the key index FED_TO.DAT
// has (upper of the name), as one transaction.
bool sqlite_import_keyed() {
  fs::remove("keyed.db");
  return std::system(
             "sqlite3 keyed.db 'CREATE TABLE records (r_name TEXT, r_phone TEXT, "
             "r_company TEXT, r_dept TEXT, r_street TEXT, r_city TEXT, r_state TEXT, "
             "r_zip TEXT)' 'CREATE INDEX by_name ON records (upper(r_name))' "
             "'.import --csv --skip 1 rows.csv records'") == 0;
}

void BM_SqliteImportKeyed(benchmark::State& state) {
  data();
  for (auto _ : state)
    if (!sqlite_import_keyed()) state.SkipWithError("sqlite3 .import failed");
}
BENCHMARK(BM_SqliteImportKeyed)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The import against its keyed peer, each run three times in turn (ABBAAB),
// so that a change in the load of the shared machine falls on both alike:
// the ratio of their sums. (Run one after the other, the two benchmarks
// above read from 1.2 to 1.6 on the same build.)
double keyed_ratio() {
  using Clock = std::chrono::steady_clock;
  Clock::duration ours{}, peer{};
  for (const bool mine : {true, false, false, true, true, false}) {
    if (mine) fresh_data_file();
    const Clock::time_point start = Clock::now();
    if (mine) {
      import_file("rows.csv", nullptr);
    } else {
      sqlite_import_keyed();
    }
    (mine ? ours : peer) += Clock::now() - start;
  }
  return peer.count() > 0 ? static_cast<double>(ours.count()) / static_cast<double>(peer.count())
                          : 0.0;
}

void BM_Export(benchmark::State& state) {
  data();
  if (!fs::exists("FED_TO.DAT")) {
    fresh_data_file();
    import_file("rows.csv", nullptr);
  }
  for (auto _ : state) {
    OutputFile out;
    if (!out.open("export.csv").ok()) state.SkipWithError("export failed");
    const ExportResult r =
        export_recipients(testing::current_data(), {.format = Format::kCsv}, out);
    if (!r.ok || !out.commit().ok()) state.SkipWithError("export failed");
  }
}
BENCHMARK(BM_Export)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SqliteCsv(benchmark::State& state) {
  data();
  for (auto _ : state) {
    if (std::system("sqlite3 -csv -header FED_TO.DAT 'SELECT r_name AS Name, r_phone AS Phone, "
                    "r_company AS Company, r_dept AS Department, r_street AS Street, r_city AS "
                    "City, r_state AS State, r_zip AS ZIP FROM records ORDER BY upper(r_name), "
                    "recno' >sqlite.csv") != 0)
      state.SkipWithError("sqlite3 -csv failed");
  }
}
BENCHMARK(BM_SqliteCsv)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peak resident memory (KiB) of parcelo-recipients run with `args` in the
// data directory `dir` (made when missing), as time(1) reads it from the tool
// alone (a child of this process would count what it was forked with); -1
// when it fails.
long tool_kib(const std::string& dir, const std::string& args) {
  fs::create_directories(dir);
  const std::string cmd = "cd '" + dir + "' && /usr/bin/time -f %M -o tool.rss '" +
                          std::string(PARCELO_RECIPIENTS_BINARY) + "' " + args + " >/dev/null";
  if (std::system(cmd.c_str()) != 0) return -1;
  long kib = -1;
  if (FILE* f = std::fopen((dir + "/tool.rss").c_str(), "r")) {
    if (std::fscanf(f, "%ld", &kib) != 1) kib = -1;
    std::fclose(f);
  }
  return kib;
}

// The tool's peak memory importing `rows` rows into a fresh data directory
// and exporting them again.
struct Peaks {
  long import_kib, export_kib;
};
Peaks tool_peaks(int rows) {
  const std::string name = "mem_" + std::to_string(rows);
  fs::remove_all(name);
  write_csv(name + ".csv", rows);
  const Peaks p{tool_kib(name, "import ../" + name + ".csv"), tool_kib(name, "export export.csv")};
  fs::remove_all(name);
  fs::remove(name + ".csv");
  return p;
}

}  // namespace
}  // namespace parcelo

int main(int argc, char** argv) {
  using namespace parcelo;
  benchmark::Initialize(&argc, argv);
  bench::Times report;
  benchmark::RunSpecifiedBenchmarks(&report);
  auto ratio = [&](const char* a, const char* b) {
    const double x = report.of[a], y = report.of[b];
    return y > 0 ? x / y : 0.0;
  };
  data();
  const double keyed = keyed_ratio();
  // Flat means the same at a tenth, the full and three times the rows.
  const Peaks tenth = tool_peaks(rows() / 10), full = tool_peaks(rows()),
              triple = tool_peaks(rows() * 3);
  std::printf(
      "rows %d: import / sqlite3 .import %.2f (aim <= 3), into a keyed table %.2f in turn "
      "(aim <= 1.5), export / sqlite3 -csv %.2f (aim <= 2); "
      "the tool's peak RSS KiB at %d / %d / %d rows: import %ld / %ld / %ld (aim: flat), "
      "export %ld / %ld / %ld\n",
      rows(), ratio("BM_Import", "BM_SqliteImport"), keyed, ratio("BM_Export", "BM_SqliteCsv"),
      rows() / 10, rows(), rows() * 3, tenth.import_kib, full.import_kib, triple.import_kib,
      tenth.export_kib, full.export_kib, triple.export_kib);
  benchmark::Shutdown();
  return 0;
}
