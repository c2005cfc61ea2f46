// Time of the headless accept loop per key, against a loop that only reads
// the same key script from the headless terminal. The ratio is printed as
// the counter "ratio" of the accept benchmark.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "records/layout.h"
#include "services/headless.h"
#include "services/screen.h"
#include "support/script_terminal.h"

namespace parcelo {
namespace {

using testing::ScriptTerminal;

int keys_per_run() {
  return std::getenv("PARCELO_BENCH_SMALL") ? 200 : 20000;
}

// Typing into a text field and moving a menu bar: the common keystrokes.
void fill_script(ScriptTerminal& term, int n) {
  for (int i = 0; i < n; ++i) term.push(i % 8 == 7 ? key::kEnter : 'a' + i % 26);
}

void BM_ReadScriptOnly(benchmark::State& state) {
  int n = keys_per_run();
  for (auto _ : state) {
    state.PauseTiming();
    ScriptTerminal term;
    fill_script(term, n);
    state.ResumeTiming();
    for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(term.read_key(50));
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_AcceptLoop(benchmark::State& state) {
  int n = keys_per_run();
  std::string a(30, ' '), b(30, ' ');
  ScreenDef d;
  d.shadow = true;
  d.row = 5;
  d.col = 10;
  d.height = 10;
  d.width = 50;
  EntryOptions overwrite;
  overwrite.overwrite = true;
  d.fields = {placeholder(1, 1), text_field(2, 1, 30, var_of(a), overwrite),
              text_field(3, 1, 30, var_of(b), overwrite)};
  for (auto _ : state) {
    state.PauseTiming();
    ScriptTerminal term;
    FakeClock clock(day_number(1994, 12, 20), 0);
    Screens scr(term, clock);
    fill_script(term, n);
    state.ResumeTiming();
    try {
      ScreenGuard g(scr, d);
      for (;;) scr.accept();
    } catch (ScriptEnd&) {
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace
}  // namespace parcelo

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Both loops in this process, then the ratio per key.
  struct Reporter : benchmark::ConsoleReporter {
    double read = 0, accept = 0;
    void ReportRuns(const std::vector<Run>& runs) override {
      for (const Run& r : runs) {
        double per = r.GetAdjustedRealTime();
        if (r.benchmark_name().find("ReadScriptOnly") != std::string::npos) read = per;
        if (r.benchmark_name().find("AcceptLoop") != std::string::npos) accept = per;
      }
      ConsoleReporter::ReportRuns(runs);
    }
  } reporter;
  benchmark::RegisterBenchmark("BM_ReadScriptOnly", parcelo::BM_ReadScriptOnly);
  benchmark::RegisterBenchmark("BM_AcceptLoop", parcelo::BM_AcceptLoop);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.read > 0)
    std::printf("accept loop / script read, per key: %.1f\n", reporter.accept / reporter.read);
  benchmark::Shutdown();
  return 0;
}
