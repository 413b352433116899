// Speed of the timing kernels on synthesized recordings: the ACF at 8000 Hz
// and the symbol length search for x = 257 with W = 25, once with a step
// callable that does nothing and once with one that does what the stage
// does before every block (compare the length shown, poll a key flag); then
// the table of the fast kernels beside the literal ones on every benchmark
// recording.
#include <benchmark/benchmark.h>

#include <atomic>

#include "bench/bench_recordings.h"
#include "bench/bench_table.h"
#include "core/numbers.h"
#include "timing/acf_kernel.h"
#include "timing/baud_search_kernel.h"
#include "tools/synth.h"

namespace ofdm {
namespace {

OneBasedArray<Real, kSampleCount> recording(int rate, int useful, int prefix) {
  SynthOptions o;
  o.rate = rate;
  o.useful = useful;
  o.prefix = prefix;
  const double spacing = static_cast<double>(rate) / useful;  // Hz
  o.firstCarrier = static_cast<int>(600.0 / spacing);
  o.lastCarrier = static_cast<int>(2500.0 / spacing);
  const SynthResult r = synthesize(o);
  OneBasedArray<Real, kSampleCount> s;
  for (int i = 1; i <= kSampleCount; ++i) s[i] = r.samples[static_cast<std::size_t>(i - 1)];
  return s;
}

void BM_AcfKernel8000(benchmark::State& state) {
  const auto samples = recording(8000, 160, 20);
  OneBasedArray<Real, kWorkSize> work;
  for (auto _ : state) {
    const AcfResult r = computeAcf(samples.span(), 8000, work.span(), [](int) { return true; });
    benchmark::DoNotOptimize(r);
  }
  state.counters["lags"] = acfLengthFor(8000);
}
BENCHMARK(BM_AcfKernel8000)->Unit(benchmark::kMillisecond);

// x = 257 (a useful length of 256 samples at 9600 Hz); an extremum of
// 50/256 makes W exactly 25.
constexpr int kSearchX = 257;
constexpr Real kSearchExtremum = 50.0 / 256.0;

template <class MakeStep>
void runSearch(benchmark::State& state, MakeStep makeStep) {
  const auto samples = recording(9600, 256, 64);
  const BaudSearchBounds b = baudSearchBounds(kSearchX, kSearchExtremum);
  OneBasedArray<Real, kWorkSize> work;
  OneBasedArray<int, kEdgeCandidateSize> edges;
  for (auto _ : state) {
    const BaudSearchResult r = searchBaudEdgesKernel(samples.span(), b, work.span(), edges.span(), makeStep());
    benchmark::DoNotOptimize(r);
  }
  state.counters["W"] = b.window;
  state.counters["candidates"] = b.baudCandidateCount;
}

void BM_BaudSearchNoOpStep(benchmark::State& state) {
  runSearch(state, [] { return [](int) { return true; }; });
}
BENCHMARK(BM_BaudSearchNoOpStep)->Unit(benchmark::kMillisecond);

std::atomic<bool> keyFlag{false};  // stands for the keyboard queue
int rewrites = 0;                  // stands for the progress line

void BM_BaudSearchStageLikeStep(benchmark::State& state) {
  runSearch(state, [] {
    return [shown = -1](int length) mutable {
      if (length != shown) {
        shown = length;
        benchmark::DoNotOptimize(++rewrites);
      }
      return !keyFlag.load(std::memory_order_relaxed);
    };
  });
}
BENCHMARK(BM_BaudSearchStageLikeStep)->Unit(benchmark::kMillisecond);

// What the stage's step does: compare the length shown, poll a key flag.
struct StageLikeStep {
  int shown = -1;
  bool operator()(int value) {
    if (value != shown) {
      shown = value;
      benchmark::DoNotOptimize(++rewrites);
    }
    return !keyFlag.load(std::memory_order_relaxed);
  }
};

template <class Kernel>
void timeAcf(benchmark::State& state, const bench::BenchRecording& rec, Kernel kernel) {
  OneBasedArray<Real, kWorkSize> work;
  for (auto _ : state) {
    const AcfResult r = kernel(rec.samples.span(), rec.rate, work.span(), StageLikeStep{});
    benchmark::DoNotOptimize(r);
  }
  state.counters["lags"] = acfLengthFor(rec.rate);
}

template <class Kernel>
void timeSearch(benchmark::State& state, const bench::BenchRecording& rec, Kernel kernel) {
  OneBasedArray<Real, kWorkSize> work;
  OneBasedArray<int, kEdgeCandidateSize> edges;
  for (auto _ : state) {
    const BaudSearchResult r = kernel(rec.samples.span(), rec.bounds, work.span(), edges.span(), StageLikeStep{});
    benchmark::DoNotOptimize(r);
  }
  state.counters["W"] = rec.bounds.window;
  state.counters["candidates"] = rec.bounds.baudCandidateCount;
}

void registerTable() {
  for (const bench::BenchRecording& rec : bench::recordings()) {
    const bench::BenchRecording* r = &rec;
    bench::add("acf", rec.name, "literal",
               [r](benchmark::State& st) { timeAcf(st, *r, [](auto&&... a) { return computeAcfLiteral(a...); }); });
    bench::add("acf", rec.name, "fast",
               [r](benchmark::State& st) { timeAcf(st, *r, [](auto&&... a) { return computeAcf(a...); }); });
    bench::add("edge search", rec.name, "literal", [r](benchmark::State& st) {
      timeSearch(st, *r, [](auto&&... a) { return searchBaudEdgesKernelLiteral(a...); });
    });
    bench::add("edge search", rec.name, "fast", [r](benchmark::State& st) {
      timeSearch(st, *r, [](auto&&... a) { return searchBaudEdgesKernel(a...); });
    });
  }
}

}  // namespace
}  // namespace ofdm

int main(int argc, char** argv) {
  ofdm::registerTable();
  return ofdm::bench::runTable(argc, argv);
}
