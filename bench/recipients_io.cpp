// parcelo-recipients' import and export against the sqlite3 tool on the
// same data: importing a generated CSV against sqlite3's own .import of the
// same file into a plain table and into one with the same key index, and exporting every recipient
// against `sqlite3 -csv` of the same query. Prints the two ratios and the peak memory of an import
// and an export at a tenth of the size and at the full size, each measured in a child process of
// its own.
//
// Full size (1,000,000 rows): build/bench_recipients_io
// CI size (2,000): PARCELO_BENCH_SMALL=1 build/bench_recipients_io
#include "recipients/recipients_io.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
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
void BM_SqliteImportKeyed(benchmark::State& state) {
  data();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove("keyed.db");
    state.ResumeTiming();
    if (std::system("sqlite3 keyed.db 'CREATE TABLE records (r_name TEXT, r_phone TEXT, "
                    "r_company TEXT, r_dept TEXT, r_street TEXT, r_city TEXT, r_state TEXT, "
                    "r_zip TEXT)' 'CREATE INDEX by_name ON records (upper(r_name))' "
                    "'.import --csv --skip 1 rows.csv records'") != 0)
      state.SkipWithError("sqlite3 .import failed");
  }
}
BENCHMARK(BM_SqliteImportKeyed)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// Peak resident memory (KiB) of `work` run in a child process in `dir`.
template <typename F>
long peak_kib(const std::string& dir, F work) {
  const pid_t pid = fork();
  if (pid == 0) {
    fs::create_directories(dir);
    fs::current_path(dir);
    work();
    _exit(0);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  return ru.ru_maxrss;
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
  const std::string base = fs::current_path().string();
  auto importer = [&](const char* file) {
    return [file, base] {
      fresh_data_file();
      import_file((base + "/" + file).c_str(), nullptr);
      fs::copy_file("FED_TO.DAT", base + "/" + file + ".DAT", fs::copy_options::overwrite_existing);
    };
  };
  const long import_tenth = peak_kib("mem_tenth", importer("tenth.csv"));
  const long import_full = peak_kib("mem_full", importer("rows.csv"));
  auto exporter = [&](const char* file) {
    return [file, base] {
      fs::copy_file(base + "/" + file + ".DAT", "FED_TO.DAT", fs::copy_options::overwrite_existing);
      OutputFile out;
      out.open("export.csv").ignore();  // measured for memory only
      export_recipients(testing::current_data(), {.format = recipients::Format::kCsv}, out);
      out.commit().ignore();
    };
  };
  const long export_tenth = peak_kib("mem_tenth", exporter("tenth.csv"));
  const long export_full = peak_kib("mem_full", exporter("rows.csv"));
  std::printf(
      "rows %d: import / sqlite3 .import %.2f (aim <= 3), into a keyed table %.2f (aim <= 1.5), "
      "export / sqlite3 -csv %.2f (aim <= 2); "
      "peak RSS KiB import %d rows %ld, %d rows %ld (aim: flat); export %ld, %ld\n",
      rows(), ratio("BM_Import", "BM_SqliteImport"), ratio("BM_Import", "BM_SqliteImportKeyed"),
      ratio("BM_Export", "BM_SqliteCsv"), rows() / 10, import_tenth, rows(), import_full,
      export_tenth, export_full);
  benchmark::Shutdown();
  return 0;
}
