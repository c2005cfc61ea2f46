// The recipient list on a small and a big FED_TO.DAT, driven headless:
// opening, a locate, PgDn, Ctrl-PgDn and Ctrl-PgUp. Each action's time on
// the big file is printed as a ratio to the small one; the list reads a page
// or two whatever the size, so the ratios should stay small (aim: under 3).
//
// Full size: build/bench_recipient_list (1,000 and 1,000,000 recipients).
// PARCELO_BENCH_SMALL=1: 1,000 and 20,000.
#include "lists/recipient_list.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "forms/program.h"
#include "support/bulk_records.h"
#include "support/program_fixture.h"
#include "support/temp_dir.h"

namespace parcelo {
namespace {

// Makes FED_TO.DAT with `n` recipients in the current directory: the empty
// file from the record services, the rows in one SQLite transaction.
bool generate(int64_t n) {
  Record r(fed_to_file());
  DataFile f(testing::current_data(), fed_to_file(), r);
  if (const Status st = f.create(); !st.ok()) {
    std::fprintf(stderr, "create: %s\n", st.text().c_str());
    return false;
  }
  f.close();
  try {
    testing::add_records(fed_to_file(), n, [](Record& rec, int64_t i) {
      rec.set(Rec::R_NAME, bench::spread_name(i + 1));
      rec.set(Rec::R_COMPANY, "Company " + std::to_string(i + 1));
      rec.set(Rec::R_STREET, std::to_string(i + 1) + " Main St");
      rec.set(Rec::R_CITY, "Springfield");
      rec.set(Rec::R_STATE, "IL");
      rec.set(Rec::R_ZIP, "62701");
    });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return false;
  }
  return true;
}

long peak_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// One data directory with its program, kept for the whole run.
struct Station {
  explicit Station(int64_t n) : size(n) {
    hp.devices.refuse_all();
    ok = generate(n);
    const Status st = p.rec_file.share();
    ok = ok && st.ok();
    if (!ok)
      std::fprintf(stderr, "FED_TO.DAT of %lld: %s\n", static_cast<long long>(n),
                   st.text().c_str());
  }
  // Runs the maintenance list over `keys` and Esc.
  void run(const std::vector<int>& keys) {
    for (int k : keys) hp.term.push(k);
    hp.term.tick();
    hp.term.push(key::kEsc);
    recp_list(p);
  }

  int64_t size;
  bool ok = false;
  testing::TempDir dir;
  testing::HeadlessProgram hp{day_number(1994, 12, 25), 10 * 3600};
  Program& p = hp.p;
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

}  // namespace
}  // namespace parcelo

int main(int argc, char** argv) {
  using namespace parcelo;
  const bool small = std::getenv("PARCELO_BENCH_SMALL") != nullptr;
  const int64_t sizes[2] = {1000, small ? 20000 : 1000000};
  benchmark::Initialize(&argc, argv);

  std::vector<std::unique_ptr<Station>> stations;
  long rss[2] = {0, 0};
  bench::Times collect(benchmark::ConsoleReporter::OO_None);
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
    double t0 = collect.of[std::string(a.name) + "/" + std::to_string(sizes[0])];
    double t1 = collect.of[std::string(a.name) + "/" + std::to_string(sizes[1])];
    std::printf("  %-10s %8.2f\n", a.name, t0 > 0 ? t1 / t0 : 0.0);
  }
  std::printf("peak RSS: %ld kB after %lld, %ld kB after %lld\n", rss[0],
              static_cast<long long>(sizes[0]), rss[1], static_cast<long long>(sizes[1]));
  benchmark::Shutdown();
  return 0;
}
