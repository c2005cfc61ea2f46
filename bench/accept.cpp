// Time of the headless accept loop per key: typing into two text fields
// of a window, Enter moving between them, every key drawn and presented.
// Printed as microseconds per key.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "records/layout.h"
#include "screen/screen.h"
#include "support/script_terminal.h"

namespace parcelo {
namespace {

using testing::ScriptTerminal;

int keys_per_run() {
  return std::getenv("PARCELO_BENCH_SMALL") ? 200 : 20000;
}

// Typing into a text field and moving on with Enter: the common keystrokes.
void fill_script(ScriptTerminal& term, int n) {
  for (int i = 0; i < n; ++i) term.push(i % 8 == 7 ? key::kEnter : 'a' + i % 26);
}

double g_us_per_key = 0;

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
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ScriptTerminal term;
    FakeClock clock(day_number(1994, 12, 20), 0);
    Screens scr(term, clock);
    fill_script(term, n);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    try {
      ScreenGuard g(scr, d);
      for (;;) scr.accept();
    } catch (ScriptEnd&) {
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double keys = static_cast<double>(state.iterations()) * n;
  g_us_per_key = seconds * 1e6 / keys;
  state.counters["us_per_key"] = g_us_per_key;
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_AcceptLoop)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace parcelo

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("accept loop: %.2f microseconds per key\n", parcelo::g_us_per_key);
  benchmark::Shutdown();
  return 0;
}
