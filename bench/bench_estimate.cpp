// The blind estimate: its speed on one 10 s recording at 48000 Hz (20 ms
// useful part, guard 1/8, 60 carriers from 600 Hz, 15 dB SNR), which must
// take well under 1 s; and the peak memory of `ofdm-report --estimate` on
// one file, which must stay under 256 MiB whatever the file: 60 s at 48000
// Hz, 60 s at 192000 Hz, and ten hours at 48000 Hz.
//
// The memory is the child's own peak resident set (wait4's ru_maxrss) of
// the real tool, started afresh for each file: it counts every allocation,
// FFTW's and libsndfile's included, which a replaced operator new in this
// binary would not see (FFTW allocates through its own malloc), and it is
// what an address-space or memory limit holds the tool to.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "estimate/blind_estimate.h"
#include "estimate/estimate_json.h"
#include "estimate/grid_transform.h"
#include "bench/estimate_recording.h"
#include "tools/synth.h"

extern char** environ;

namespace ofdm {
namespace {

std::vector<double> recording(int rate, double seconds) {
  const SynthResult r = bench::estimateRecording(rate, seconds);
  return {r.samples.begin(), r.samples.end()};
}

// Wall time: the estimate runs on workerCount() threads (the row's own
// affinity mask, e.g. taskset -c 2,3 for two cores); the OneThread row is
// the same work on the calling thread alone, as a caller that runs several
// estimates at once gives each.
void BM_BlindEstimate48000Hz10s(benchmark::State& state) {
  const std::vector<double> x = recording(48000, 10.0);
  for (auto _ : state) {
    const EstimateOutcome out = estimateOfdm(x, 48000);
    benchmark::DoNotOptimize(out);
  }
  state.counters["samples"] = static_cast<double>(x.size());
}
BENCHMARK(BM_BlindEstimate48000Hz10s)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BlindEstimate48000Hz10sOneThread(benchmark::State& state) {
  const std::vector<double> x = recording(48000, 10.0);
  for (auto _ : state) {
    const EstimateOutcome out = estimateOfdm(x, 48000, 1);
    benchmark::DoNotOptimize(out);
  }
  state.counters["samples"] = static_cast<double>(x.size());
}
BENCHMARK(BM_BlindEstimate48000Hz10sOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with the searches kept at the full rate (no band limit): what the
// decimation of the narrow band saves; the answer is the same within the
// tables' tolerances.
void BM_BlindEstimate48000Hz10sFullRate(benchmark::State& state) {
  const std::vector<double> x = recording(48000, 10.0);
  for (auto _ : state) {
    const EstimateOutcome out = estimateOfdm(x, 48000, 0, false);
    benchmark::DoNotOptimize(out);
  }
  state.counters["samples"] = static_cast<double>(x.size());
}
BENCHMARK(BM_BlindEstimate48000Hz10sFullRate)->Unit(benchmark::kMillisecond)->UseRealTime();

// What --estimate --carriers answers for a realistic transmitter: 10 s at
// 48000 Hz behind a clipper and a transmit filter, coherent QPSK with a pilot
// symbol every 8 and edge pilots; the whole estimate and its JSON with the
// per-carrier list. Goal: at most 0.5 s on two cores.
void BM_EstimateWithCarriers48000Hz10s(benchmark::State& state) {
  SynthOptions o;
  o.rate = 48000;
  o.useful = 0.020 * o.rate;
  o.prefix = o.useful / 8.0;
  o.firstCarrier = 12;
  o.lastCarrier = 71;
  o.modulation = SynthModulation::Qpsk;
  o.pilotEvery = 8;
  o.edgePilots = true;
  o.clipDb = 6.0;
  o.txFilter = true;
  o.snrDb = 15.0;
  o.silence = 0;
  o.symbols = static_cast<int>(10.0 * o.rate / (o.useful + o.prefix));
  const SynthResult r = synthesize(o);
  const std::vector<double> x(r.samples.begin(), r.samples.end());
  for (auto _ : state) {
    const nlohmann::json j = estimateJson(x, o.rate, {true});
    benchmark::DoNotOptimize(j);
  }
}
BENCHMARK(BM_EstimateWithCarriers48000Hz10s)->Unit(benchmark::kMillisecond)->UseRealTime();

// The recordings of the memory rows, written once into a directory of their
// own, which goes when the benchmark ends.
class Recordings {
 public:
  Recordings() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ofdm-bench-estimate-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir_ = tmpl;
    writeWav(path("48000Hz-60s.wav"), 48000, bench::estimateRecording(48000, 60.0).samples);
    writeWav(path("192000Hz-60s.wav"), 192000, bench::estimateRecording(192000, 60.0).samples);
    // Ten hours: a minute of signal, then zeros as a hole in the file, so
    // that its 3.5 GB take no disk.
    const std::string tenHours = path("48000Hz-10h.wav");
    const std::uint64_t values = 10ULL * 3600 * 48000;
    std::vector<std::uint8_t> b = wavBytes(48000, bench::estimateRecording(48000, 60.0).samples);
    const auto put32At = [&b](std::size_t at, std::uint64_t v) {
      for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put32At(4, 36 + 2 * values);
    put32At(40, 2 * values);
    std::ofstream(tenHours, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<long>(b.size()));
    if (::truncate(tenHours.c_str(), static_cast<off_t>(44 + 2 * values)) != 0) std::abort();
  }
  ~Recordings() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
};

const Recordings& recordings() {
  static const Recordings r;
  return r;
}

struct Run {
  bool answered = false;  // exit status 0 and an estimate object on the line
  long peakKiB = 0;
};

Run reportEstimate(const std::string& file) {
  const std::string out = file + ".json";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const char* argv[] = {OFDM_REPORT, "--estimate", file.c_str(), nullptr};
  pid_t pid = 0;
  Run run;
  if (posix_spawn(&pid, OFDM_REPORT, &actions, nullptr, const_cast<char* const*>(argv), environ) == 0) {
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) == pid) {
      run.peakKiB = usage.ru_maxrss;
      std::ifstream in(out);
      const std::string line{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      run.answered = WIFEXITED(status) && WEXITSTATUS(status) == 0 && line.find("\"estimate\":{") != std::string::npos;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

void reportMemory(benchmark::State& state, const std::string& name) {
  const std::string file = recordings().path(name);
  long peak = 0;
  for (auto _ : state) {
    const Run run = reportEstimate(file);
    if (!run.answered) {
      state.SkipWithError("ofdm-report gave no estimate");
      break;
    }
    peak = std::max(peak, run.peakKiB);
  }
  state.counters["peakMiB"] = static_cast<double>(peak) / 1024.0;
}

void BM_ReportEstimateMemory48000Hz60s(benchmark::State& state) { reportMemory(state, "48000Hz-60s.wav"); }
void BM_ReportEstimateMemory192000Hz60s(benchmark::State& state) { reportMemory(state, "192000Hz-60s.wav"); }
void BM_ReportEstimateMemory48000Hz10h(benchmark::State& state) { reportMemory(state, "48000Hz-10h.wav"); }
BENCHMARK(BM_ReportEstimateMemory48000Hz60s)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReportEstimateMemory192000Hz60s)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReportEstimateMemory48000Hz10h)->Unit(benchmark::kMillisecond)->UseRealTime();

// One window of the grid measure at 48000 Hz (960 samples onto the 480 grid
// points below half the rate): the estimate makes some 2700 of these a 10 s
// recording, the carrier values another 450.
void BM_GridTransform960Samples480Points(benchmark::State& state) {
  const SynthResult r = bench::estimateRecording(48000, 0.1);
  std::vector<std::complex<double>> z(r.samples.begin(), r.samples.end());
  GridTransform t(960, 480, 959.97, 0.498);
  std::vector<std::complex<double>> out;
  for (auto _ : state) {
    t.transform(z, 100, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_GridTransform960Samples480Points);

}  // namespace
}  // namespace ofdm

BENCHMARK_MAIN();
