// The side-by-side table of the benchmarks: every benchmark is named
// "stage/recording/literal" or "stage/recording/fast"; after the run the
// table gives both times (the median when repeated) and their ratio.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ofdm::bench {

class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool aggregate = run.run_type == Run::RT_Aggregate;
      if (aggregate && run.aggregate_name != "median") continue;
      std::string name = run.run_name.function_name;
      const std::size_t cut = name.rfind('/');
      if (cut == std::string::npos) continue;
      const std::string row = name.substr(0, cut);
      const std::string kind = name.substr(cut + 1);
      const double ms = run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond) /
                        benchmark::GetTimeUnitMultiplier(run.time_unit);
      // A median replaces the single runs it sums up.
      Cell& cell = rows_[row];
      if (kind == "literal" && (aggregate || !cell.literalMedian)) {
        cell.literal = ms;
        cell.literalMedian = aggregate;
      }
      if (kind == "fast" && (aggregate || !cell.fastMedian)) {
        cell.fast = ms;
        cell.fastMedian = aggregate;
      }
      if (rowOrder_.empty() || rowOrder_.back() != row) {
        bool seen = false;
        for (const std::string& r : rowOrder_) seen = seen || r == row;
        if (!seen) rowOrder_.push_back(row);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void printTable() const {
    std::printf("\n| stage / recording | literal ms | fast ms | literal / fast |\n|---|---:|---:|---:|\n");
    for (const std::string& row : rowOrder_) {
      const Cell& c = rows_.at(row);
      if (c.literal > 0 && c.fast > 0) {
        std::printf("| %s | %.3f | %.3f | %.1f |\n", row.c_str(), c.literal, c.fast, c.literal / c.fast);
      } else {
        std::printf("| %s | %.3f | %s | |\n", row.c_str(), c.literal > 0 ? c.literal : c.fast, "-");
      }
    }
  }

 private:
  struct Cell {
    double literal = 0;  // ms
    double fast = 0;     // ms
    bool literalMedian = false;
    bool fastMedian = false;
  };
  std::map<std::string, Cell> rows_;
  std::vector<std::string> rowOrder_;
};

// Registers fn under "stage/recording/kind", timed in wall-clock time (the
// fast kernels run on several threads).
template <class Fn>
void add(const std::string& stage, const std::string& recording, const std::string& kind, Fn fn) {
  benchmark::RegisterBenchmark((stage + "/" + recording + "/" + kind).c_str(), fn)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

inline int runTable(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printTable();
  benchmark::Shutdown();
  return 0;
}

}  // namespace ofdm::bench
