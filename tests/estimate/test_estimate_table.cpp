// The table of realistic transmitters, drawn across the ranges: the fields
// right on most of it, and the confusion table of the modulation classes.
// Built and run in the optimised builds only (labelled `table`): some 100
// filtered recordings take too long under the sanitizers.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/estimate/estimate_cases.h"
#include "tests/estimate/signal_table.h"

namespace ofdm {
namespace {

constexpr int kCases = 96;
constexpr std::uint64_t kFirstSeed = 5000;

TEST(SignalTable, EveryFieldRightOnNinetyFivePercent) {
  std::vector<SignalCase> cases;
  for (int i = 0; i < kCases; ++i) cases.push_back(drawSignalCase(kFirstSeed + i));
  std::vector<std::future<std::pair<SynthTruth, EstimateOutcome>>> runs;
  for (const SignalCase& c : cases) {
    if (validate(c.options)) throw std::runtime_error("case " + std::to_string(c.options.seed) + " invalid");
    runs.push_back(std::async(std::launch::async, [c] {
      const SynthResult r = synthesize(c.options);
      return std::make_pair(r.truth, estimateOfdm(toDoubles(r.samples), r.truth.rate));
    }));
  }
  int found = 0, useful = 0, symbol = 0, spacing = 0, grid = 0, band = 0, pilots = 0, frame = 0, modulation = 0,
      all = 0;
  static const char* kClasses[] = {"dbpsk", "dqpsk", "d8psk", "bpsk", "qpsk", "8psk", "qam16", "unknown"};
  std::map<std::string, std::map<std::string, int>> confusion;
  for (int i = 0; i < kCases; ++i) {
    const auto [truth, out] = runs[i].get();
    const SignalHits h = judgeSignal(truth, out);
    found += h.found;
    useful += h.useful;
    symbol += h.symbol;
    spacing += h.spacing;
    grid += h.grid;
    band += h.band;
    pilots += h.pilots;
    frame += h.frame;
    modulation += h.modulation;
    all += h.all();
    ++confusion[std::string(modulationName(truth.modulation))][out.estimate ? out.estimate->modulation : "null"];
    if (!h.all()) std::printf("miss %s\n", describeMiss(cases[i], out).c_str());
  }
  std::printf(
      "hits of %d: found %d, useful %d, symbol %d, spacing %d, gridOffset %d, band %d, pilotCarriers %d, "
      "pilotSymbolEvery %d, modulation %d; all fields %d\n",
      kCases, found, useful, symbol, spacing, grid, band, pilots, frame, modulation, all);
  std::printf("confusion (rows: transmitted, columns: estimated)\n%-8s", "");
  for (const char* c : kClasses) std::printf(" %7s", c);
  std::printf(" %7s\n", "null");
  for (const char* row : kClasses) {
    if (!confusion.count(row)) continue;
    std::printf("%-8s", row);
    for (const char* c : kClasses) std::printf(" %7d", confusion[row][c]);
    std::printf(" %7d\n", confusion[row]["null"]);
  }
  // The goal is every field right on 95 % (92 of 96), reached: the band, its
  // pilots, the frame and the modulation on every case; the useful length,
  // within half a sample, and every field on 92 of 96. Few carriers (3 to 6)
  // behind a filter longer than the guard or an echo still leave the length
  // of a long useful part (280 to 1600 samples) 0.7 to 1.8 samples off.
  for (int hits : {band, pilots, frame, modulation}) EXPECT_GE(hits, 0.95 * kCases);
  EXPECT_GE(useful, 92);
  EXPECT_GE(all, 92);
}

}  // namespace
}  // namespace ofdm
