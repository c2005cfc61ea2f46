// What the benchmarks share: a reporter that keeps each run's time for the
// ratios printed after it, and names spread over the alphabet.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace parcelo::bench {

// Keeps each benchmark's time per iteration (its unit), by name.
class Times : public benchmark::ConsoleReporter {
 public:
  explicit Times(OutputOptions options = OO_Defaults) : ConsoleReporter(options) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration) of[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  double ratio(const std::string& a, const std::string& b) {
    const double y = of[b];
    return y > 0 ? of[a] / y : 0.0;
  }
  std::map<std::string, double> of;
};

// A name for record i, spread over the alphabet so that key order is not
// record order: four letters and the number.
inline std::string spread_name(int64_t i) {
  uint64_t h = static_cast<uint64_t>(i) * 2654435761u % 456976u;  // 26^4
  std::string s;
  for (int k = 0; k < 4; ++k) {
    s.push_back(static_cast<char>('A' + h % 26));
    h /= 26;
  }
  return s + " " + std::to_string(i);
}

}  // namespace parcelo::bench
