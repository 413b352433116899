// Every waveform of the built-in table, made as its transmitter sends it
// (clipped, band-pass filtered, in noise) at its usual rate, named first by
// the estimate's matches. Built and run in the optimised builds only
// (labelled `table`), like the drawn table: the 24000 Hz recordings take
// long under the sanitizers.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "estimate/blind_estimate.h"
#include "estimate/waveform_match.h"
#include "estimate/waveform_table.h"
#include "tests/estimate/estimate_cases.h"
#include "tests/estimate/waveform_cases.h"
#include "tools/synth.h"

namespace ofdm {
namespace {

constexpr double kSignalSeconds = 6.0;  // s: DRM mode D's long guard wants some 5 s before its structure shows
constexpr int kSeeds = 3;               // recordings of each entry, other data and noise

// The entries no estimate can name, and why.
const std::map<std::string, std::string>& unmatchable() {
  static const std::map<std::string, std::string> kWhy = {
      {"mil-std-188-110-16tone",
       "windowed symbols without a cyclic prefix: the estimate refuses them ('no cyclic prefix: ...') and ofdm-synth "
       "makes only cyclic-prefix symbols"},
  };
  return kWhy;
}

TEST(WaveformTable, EveryWaveformMadeWithFilterAndClipperIsNamedFirst) {
  std::vector<const WaveformEntry*> entries;
  for (const WaveformEntry& w : builtInWaveforms()) {
    if (unmatchable().contains(w.name)) {
      std::printf("left out %s: %s\n", w.name.c_str(), unmatchable().at(w.name).c_str());
      continue;
    }
    entries.push_back(&w);
  }
  ASSERT_GE(entries.size(), 20u);
  std::vector<std::future<EstimateOutcome>> runs;
  for (std::size_t i = 0; i < entries.size() * kSeeds; ++i) {
    const SynthOptions o = transmitterOf(*entries[i / kSeeds], kSignalSeconds, 100 + i);
    runs.push_back(std::async(std::launch::async, [o] {
      const SynthResult r = synthesize(o);
      return estimateOfdm(toDoubles(r.samples), r.truth.rate);
    }));
  }
  int first = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const WaveformEntry& w = *entries[i / kSeeds];
    const EstimateOutcome out = runs[i].get();
    const std::vector<WaveformMatch> m =
        out.estimate ? matchWaveforms(*out.estimate, w.rate, builtInWaveforms()) : std::vector<WaveformMatch>{};
    const bool named = matchedFirst(m, w);
    first += named;
    std::printf("%-24s %5d Hz  %s  %s\n", w.name.c_str(), w.rate, named ? "first" : "MISSED",
                out.estimate ? matchesJson(m).dump().c_str() : ("null: " + out.reason).c_str());
    EXPECT_TRUE(named) << w.name << ", seed " << 100 + i;
  }
  std::printf("named first: %d of %zu recordings of %zu entries\n", first, runs.size(), entries.size());
}

}  // namespace
}  // namespace ofdm
