// Speed of the subcarrier stages on the benchmark recordings, the fast
// kernels beside the literal ones in the same run: channel detection, the
// demodulation with its manipulation analysis (one kernel), the spacing
// search, the sampling frequency change and the long spectrum.
#include <benchmark/benchmark.h>

#include <atomic>

#include "bench/bench_recordings.h"
#include "bench/bench_table.h"
#include "subcarrier/channel_detection_kernel.h"
#include "subcarrier/demodulation_kernel.h"
#include "subcarrier/long_spectrum_kernel.h"
#include "subcarrier/manipulation_analysis_kernel.h"
#include "subcarrier/sampling_change_kernel.h"
#include "subcarrier/spacing_search_kernel.h"
#include "timing/acf_kernel.h"
#include "timing/baud_search_kernel.h"

namespace ofdm {
namespace {

// Times subcarrier work on prepared recordings and registers each measurement as a row named by
// stage, recording and variant. The stage timers take the kernel as a template argument, so
// literal and fast code run through the same loop on the same inputs. Those inputs are the timing
// and channel values already stored in the recording, so one stage's row does not include the cost
// of the stages before it. The analysis pass differs: it takes just the samples and the rate and
// derives the rest inside the timed loop. Rows are registered first and run afterwards from main.
std::atomic<bool> keyFlag{false};  // stands for the keyboard queue

// What a stage's step does once per point, trial or sample: poll a key.
bool poll(auto&&...) { return !keyFlag.load(std::memory_order_relaxed); }

// The new rate of the sampling change: 8000 Hz, or 6000 Hz from 8000 Hz.
constexpr int kNewRate = 8000;
// Recordings already at 8000 Hz need a different target, or the change would have equal input and
// output rates.
constexpr int kNewRateFrom8000 = 6000;

// Gathers the stored timing and channel results into the parameters that demodulation and the
// spacing search take, with the middle of the detected channels as the channel to work on.
ToneParams toneOf(const bench::BenchRecording& r) {
  ToneParams t;
  t.samplingFrequency = r.rate;
  t.baudLength = r.baudLength;
  t.acfLag = r.bounds.acfLag;
  t.firstBaudEdge = r.firstBaudEdge;
  t.channelNumber = r.channel;
  t.deltaF = r.channels.deltaF;
  t.channelShift = r.channels.channelShift;
  return t;
}

// The parameters and the work array are set up once outside the loop, so the time is the kernel's
// alone. The channels counter comes from the detection made when the recording was prepared, not
// from the kernel being timed.
template <class Kernel>
void timeChannels(benchmark::State& state, const bench::BenchRecording& r, Kernel kernel) {
  ChannelProbeParams p;
  p.samplingFrequency = r.rate;
  p.acfLag = r.bounds.acfLag;
  p.baudLength = r.baudLength;
  p.firstBaudEdge = r.firstBaudEdge;
  p.acfExtremum = r.acf.acfExtremum;
  OneBasedArray<Real, kWorkSize> work;
  for (auto _ : state) benchmark::DoNotOptimize(kernel(r.samples.span(), p, work.span()));
  state.counters["channels"] = r.channels.probeCount;
}

// Both evaluation modes of the benchmark channel, each judged.
template <class Kernel>
void timeDiagram(benchmark::State& state, const bench::BenchRecording& r, Kernel kernel) {
  OneBasedArray<Real, kWorkSize> work;
  const ToneParams t = toneOf(r);
  for (auto _ : state) {
    for (const bool dpsk : {true, false}) {
      // The verdict reads the n points that this call leaves in work, so it has to come before the
      // next mode reuses the array. One iteration therefore covers two demodulations and two
      // verdicts.
      const int n = kernel(r.samples.span(), t, dpsk, work.span());
      benchmark::DoNotOptimize(analyseManipulationPoints(work.span(), n, dpsk));
    }
  }
}

// The trials counter is worked out from the range at 100 trials per unit of width, so a range 3
// wide shows 300; it is not counted by the kernel.
template <class Kernel>
void timeSpacing(benchmark::State& state, const bench::BenchRecording& r, Kernel kernel) {
  OneBasedArray<Real, kWorkSize> work;
  const SpacingRange range = spacingSearchRange(r.rate, r.bounds.acfLag);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        kernel(r.samples.span(), toneOf(r), true, range, work.span(), [](Real) { return poll(); }));
  state.counters["trials"] = static_cast<double>((range.upper - range.lower) * 100);
}

template <class Kernel>
void timeResampling(benchmark::State& state, const bench::BenchRecording& r, Kernel kernel) {
  const ResamplingSegments seg{r.firstBaudEdge, r.baudLength, r.bounds.acfLag};
  // A 48000 Hz or 9600 Hz recording goes to 8000 Hz, an 8000 Hz one to 6000 Hz.
  const int target = r.rate == kNewRate ? kNewRateFrom8000 : kNewRate;
  long long count = 0;
  for (auto _ : state) {
    Ext last = 0;
    // Output samples go one by one to a callback that keeps just the latest, so no output buffer
    // is timed. Handing that value to DoNotOptimize keeps the work from being discarded as unused.
    const ResamplingResult res = kernel(
        r.samples.span(), r.rate, target, seg, [&last](Ext v) { last = v; }, [](int) { return poll(); });
    benchmark::DoNotOptimize(last);
    count = res.count;
  }
  state.counters["samples"] = static_cast<double>(count);
}

// Step, window and point count are derived before the loop from the recording's stored spacing and
// timing, so both variants compute the same points.
template <class Kernel>
void timeSpectrum(benchmark::State& state, const bench::BenchRecording& r, Kernel kernel) {
  OneBasedArray<Real, kWorkSize> work;
  const SpectrumWindow window = spectrumWindow(0, r.baudLength, r.bounds.acfLag, r.firstBaudEdge);
  const Real deltaF = r.channels.deltaF;
  const Real step = spectrumStepFor(deltaF);
  for (auto _ : state) {
    benchmark::DoNotOptimize(kernel(r.samples.span(), r.rate, deltaF, step, window, r.channels.channelShift,
                                    work.span(), [](int) { return poll(); }));
  }
  state.counters["points"] = spectrumPointCount(deltaF);
}

// The analysis pass from the samples to the first diagram, as the stages
// run it: the ACF, the symbol length and edge search, the channel detection
// and the middle channel's diagram in DPSK with its verdict. Literal: every
// kernel literal; fast: every kernel fast.
template <bool kFast>
void timeAnalysisPass(benchmark::State& state, const bench::BenchRecording& r) {
  // The stages share this one array as scratch space, so what a later stage needs is carried in
  // the returned structs and in edges, not in work.
  OneBasedArray<Real, kWorkSize> work;
  OneBasedArray<int, kEdgeCandidateSize> edges;
  for (auto _ : state) {
    const auto step = [](int) { return poll(); };
    const AcfResult acf = kFast ? computeAcf(r.samples.span(), r.rate, work.span(), step)
                                : computeAcfLiteral(r.samples.span(), r.rate, work.span(), step);
    const BaudSearchBounds bounds = baudSearchBounds(acf.acfExtremumIndex, acf.acfExtremum);
    const BaudSearchResult b =
        kFast ? searchBaudEdgesKernel(r.samples.span(), bounds, work.span(), edges.span(), step)
              : searchBaudEdgesKernelLiteral(r.samples.span(), bounds, work.span(), edges.span(), step);
    ChannelProbeParams p;
    p.samplingFrequency = r.rate;
    p.acfLag = bounds.acfLag;
    // Candidates count from 1, so candidate 1 is baudSearchFrom itself: a search from 70 with best
    // candidate 3 gives a length of 72. The same number indexes edges for the matching first edge.
    p.baudLength = bounds.baudSearchFrom + b.bestBaudCandidate - 1;
    p.firstBaudEdge = edges[b.bestBaudCandidate];
    p.acfExtremum = acf.acfExtremum;
    const ChannelDetection c = kFast ? detectChannelsKernel(r.samples.span(), p, work.span())
                                     : detectChannelsKernelLiteral(r.samples.span(), p, work.span());
    // The values are positional and must follow the field order of ToneParams. The channel is the
    // integer middle, so channels 12 to 71 give 41.
    const ToneParams t{static_cast<Real>(r.rate),
                       p.baudLength,
                       p.acfLag,
                       p.firstBaudEdge,
                       (c.firstChannel + c.lastChannel) / 2,
                       c.deltaF,
                       c.channelShift};
    // Demodulation and verdict are the same code in both variants, so the rows differ by the three
    // stages before them.
    const int n = demodulate(r.samples.span(), t, true, work.span());
    benchmark::DoNotOptimize(analyseManipulationPoints(work.span(), n, true));
  }
}

// The first call to recordings() prepares them here, before any row is timed. The closures run
// later and hold pointers, which stay valid because the recordings live in a static vector that is
// not changed. Each kernel is wrapped in a generic lambda, whose own type lets the timer templates
// deduce Kernel and call it directly.
void registerTable() {
  for (const bench::BenchRecording& rec : bench::recordings()) {
    const bench::BenchRecording* r = &rec;
    bench::add("analysis pass", rec.name, "literal", [r](benchmark::State& st) { timeAnalysisPass<false>(st, *r); });
    bench::add("analysis pass", rec.name, "fast", [r](benchmark::State& st) { timeAnalysisPass<true>(st, *r); });
    bench::add("channel detection", rec.name, "literal", [r](benchmark::State& st) {
      timeChannels(st, *r, [](auto&&... a) { return detectChannelsKernelLiteral(a...); });
    });
    bench::add("channel detection", rec.name, "fast", [r](benchmark::State& st) {
      timeChannels(st, *r, [](auto&&... a) { return detectChannelsKernel(a...); });
    });
    bench::add("demodulation + manipulation", rec.name, "literal",
               [r](benchmark::State& st) { timeDiagram(st, *r, [](auto&&... a) { return demodulate(a...); }); });
    bench::add("spacing search", rec.name, "literal", [r](benchmark::State& st) {
      timeSpacing(st, *r, [](auto&&... a) { return searchSpacingLiteral(a...); });
    });
    bench::add("spacing search", rec.name, "fast",
               [r](benchmark::State& st) { timeSpacing(st, *r, [](auto&&... a) { return searchSpacing(a...); }); });
    bench::add("sampling change", rec.name, "literal", [r](benchmark::State& st) {
      timeResampling(st, *r, [](auto&&... a) { return resampleRecordingLiteral(a...); });
    });
    bench::add("sampling change", rec.name, "fast", [r](benchmark::State& st) {
      timeResampling(st, *r, [](auto&&... a) { return resampleRecording(a...); });
    });
    bench::add("long spectrum", rec.name, "literal", [r](benchmark::State& st) {
      timeSpectrum(st, *r, [](auto&&... a) { return computeSpectrumPointsLiteral(a...); });
    });
    bench::add("long spectrum", rec.name, "fast", [r](benchmark::State& st) {
      timeSpectrum(st, *r, [](auto&&... a) { return computeSpectrumPoints(a...); });
    });
  }
}

}  // namespace
}  // namespace ofdm

// Registration has to come first, since runTable works on the rows added by then.
int main(int argc, char** argv) {
  ofdm::registerTable();
  return ofdm::bench::runTable(argc, argv);
}
