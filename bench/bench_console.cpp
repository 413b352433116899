// The console's part in the time of a stage: the ACF and the symbol length
// search run as the dialogue runs them (the progress line rewritten and the
// keyboard polled at every step), once with the console drawing into the
// real terminal (when the benchmark runs in one; skipped otherwise) and once
// with no terminal, beside the two kernels with a step that does nothing.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <memory>

#include "bench/bench_recordings.h"
#include "stage/analyser.h"
#include "display/console.h"
#include "display/graphics_surface.h"
#include "display/keyboard.h"
#include "display/terminal.h"
#include "input/work_file.h"
#include "timing/acf.h"
#include "timing/baud_search.h"

namespace ofdm {
namespace {

const bench::BenchRecording& recording() {
  static const bench::BenchRecording r = bench::makeRecording(48000, 960);
  return r;
}

void kernels(benchmark::State& state) {
  const bench::BenchRecording& r = recording();
  OneBasedArray<Real, kWorkSize> work;
  OneBasedArray<int, kEdgeCandidateSize> edges;
  for (auto _ : state) {
    benchmark::DoNotOptimize(computeAcf(r.samples.span(), r.rate, work.span(), [](int) { return true; }));
    benchmark::DoNotOptimize(
        searchBaudEdgesKernel(r.samples.span(), r.bounds, work.span(), edges.span(), [](int) { return true; }));
  }
}

enum class Stages { Acf, EdgeSearch, Both };

void stages(benchmark::State& state, bool inTerminal, Stages which) {
  if (inTerminal && (::isatty(STDIN_FILENO) == 0 || ::isatty(STDOUT_FILENO) == 0)) {
    state.SkipWithError("not run in a terminal");
    for (auto _ : state) {
    }
    return;
  }
  const bench::BenchRecording& r = recording();
  std::unique_ptr<Terminal> terminal = inTerminal ? std::make_unique<Terminal>() : nullptr;
  Keyboard keyboard;
  if (terminal) keyboard.addSource(terminal.get());
  Console console(keyboard, terminal.get(), nullptr);
  GraphicsSurface graphics(nullptr);
  MemoryWorkFile listing;
  auto s = std::make_unique<AnalysisState>();
  s->samplingFrequency = r.rate;
  Analyser a{*s, console, graphics, listing};
  s->samples = r.samples;
  measureAcf(a);
  const AnalysisState measured = *s;
  for (auto _ : state) {
    *s = measured;
    if (which != Stages::EdgeSearch) measureAcf(a);
    if (which != Stages::Acf) searchBaudEdges(a);
    benchmark::DoNotOptimize(s->baudLength);
  }
}

void registerAll() {
  benchmark::RegisterBenchmark("acf + edge search/48000-960/kernels, no step", kernels)->Unit(benchmark::kMillisecond);
  struct Row {
    const char* name;
    bool inTerminal;
    Stages which;
  };
  const Row rows[] = {
      {"acf + edge search/48000-960/stages, no terminal", false, Stages::Both},
      {"acf + edge search/48000-960/stages, real terminal", true, Stages::Both},
      {"acf/48000-960/stage, no terminal", false, Stages::Acf},
      {"acf/48000-960/stage, real terminal", true, Stages::Acf},
      {"edge search/48000-960/stage, no terminal", false, Stages::EdgeSearch},
      {"edge search/48000-960/stage, real terminal", true, Stages::EdgeSearch},
  };
  for (const Row& r : rows) {
    benchmark::RegisterBenchmark(r.name, [r](benchmark::State& st) {
      stages(st, r.inTerminal, r.which);
    })->Unit(benchmark::kMillisecond);
  }
}

}  // namespace
}  // namespace ofdm

int main(int argc, char** argv) {
  ofdm::registerAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
