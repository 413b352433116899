// Speed of the blind estimate: one 10 s recording at 48000 Hz (20 ms useful
// part, guard 1/8, 60 carriers from 600 Hz, 15 dB SNR) must take well under 1 s.
#include <benchmark/benchmark.h>

#include <vector>

#include "estimate/blind_estimate.h"
#include "tools/synth.h"

namespace ofdm {
namespace {

std::vector<double> recording(int rate, double seconds) {
  SynthOptions o;
  o.rate = rate;
  o.useful = 0.020 * rate;
  o.prefix = o.useful / 8.0;
  const double spacing = rate / o.useful;  // Hz
  o.firstCarrier = static_cast<int>(600.0 / spacing);
  o.lastCarrier = o.firstCarrier + 59;
  o.snrDb = 15.0;
  o.symbols = static_cast<int>(seconds * rate / (o.useful + o.prefix));
  const SynthResult r = synthesize(o);
  return {r.samples.begin(), r.samples.end()};
}

void BM_BlindEstimate48000Hz10s(benchmark::State& state) {
  const std::vector<double> x = recording(48000, 10.0);
  for (auto _ : state) {
    const EstimateOutcome out = estimateOfdm(x, 48000);
    benchmark::DoNotOptimize(out);
  }
  state.counters["samples"] = static_cast<double>(x.size());
}
BENCHMARK(BM_BlindEstimate48000Hz10s)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ofdm

BENCHMARK_MAIN();
