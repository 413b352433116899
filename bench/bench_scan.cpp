// ofdm-scan: its speed on an hour at 8000 Hz and ten minutes at 48000 Hz
// (noise with a few bursts and interferers; the goals are 2000 and 400
// times real time on two cores), and the peak memory of the real tool on a
// 24-hour raw stream at 8000 Hz piped in (goal: under 64 MiB). The
// recordings live in a temporary directory of the run, removed at its end.
// A brief pass (--benchmark_min_time below a second, as test.sh's) pipes in
// one hour instead of 24: the peak is reached within minutes, and the day
// would take minutes of its own.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tools/scan.h"
#include "tools/synth.h"
#include "tools/synth_program.h"

extern char** environ;

namespace ofdm {
namespace {

// The run's own directory for the recordings, made on first use.
std::filesystem::path& workDirectory() {
  static std::filesystem::path dir;
  return dir;
}

std::string recordingFor(int rate, double seconds) {
  if (workDirectory().empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "ofdm-bench-scan-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    workDirectory() = pattern;
  }
  const std::string path = (workDirectory() / ("scan-" + std::to_string(rate) + ".wav")).string();
  if (std::filesystem::exists(path)) return path;
  std::string program = "rate " + std::to_string(rate) + "\nlength " + std::to_string(seconds) + "\nnoise 300\nseed 3\n";
  const double useful = 0.018 * rate;
  for (double t = 30; t + 60 < seconds; t += 600) {
    program += "ofdm " + std::to_string(t) + " 40 useful=" + std::to_string(useful) + " prefix=" +
               std::to_string(useful / 8) + " carriers=10-45 snr=15\n";
    program += "fsk " + std::to_string(t + 100) + " 60 level=1500\nspeech " + std::to_string(t + 200) + " 60 level=1500\n";
  }
  std::string error;
  const auto p = parseSynthProgram(program, error);
  const ProgramRecording r = renderSynthProgram(*p);
  writeWav(path, rate, r.samples);
  return path;
}

void scanBench(benchmark::State& state, int rate, double seconds) {
  const std::string path = recordingFor(rate, seconds);
  if (path.empty()) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const int threads = static_cast<int>(state.range(0));
  int bursts = 0;
  for (auto _ : state) {
    std::string error;
    auto stream = SampleStream::openFile(path, error);
    const ScanSummary s = scanStream(path, *stream, threads, [](const nlohmann::json&) {});
    bursts = s.bursts;
  }
  state.counters["bursts"] = bursts;
  state.counters["timesRealTime"] =
      benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Scan8000Hz1h(benchmark::State& state) { scanBench(state, 8000, 3600); }
void BM_Scan48000Hz10min(benchmark::State& state) { scanBench(state, 48000, 600); }
BENCHMARK(BM_Scan8000Hz1h)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Scan48000Hz10min)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

long highWaterKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// The tool reading `hours` (the argument) of 16-bit noise at 8000 Hz from a
// pipe: its peak resident set in MiB.
void BM_ScanMemory8000Hz(benchmark::State& state) {
  const double hours = static_cast<double>(state.range(0));
  long peakKiB = 0;
  for (auto _ : state) {
    int in[2];
    if (::pipe(in) != 0) state.SkipWithError("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {OFDM_SCAN, "--threads", "2", "--raw", "s16le", "--rate", "8000", "-", nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, OFDM_SCAN, &actions, nullptr, const_cast<char* const*>(argv), environ) != 0) {
      state.SkipWithError("spawn");
      break;
    }
    ::close(in[0]);
    ::signal(SIGPIPE, SIG_IGN);
    std::mt19937 g(1);
    std::normal_distribution<double> noise(0, 1000);
    std::vector<std::int16_t> block(8000 * 60);
    for (auto& v : block) v = static_cast<std::int16_t>(noise(g));
    for (long long minute = 0; minute < static_cast<long long>(hours * 60); ++minute) {
      block[static_cast<std::size_t>(minute % block.size())] ^= 1;  // not the same minute over and over
      const char* p = reinterpret_cast<const char*>(block.data());
      std::size_t left = block.size() * 2;
      while (left > 0) {
        const ssize_t n = ::write(in[1], p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
      }
    }
    // The child's own peak (VmHWM of its memory after exec), read while it
    // still waits for more input: wait4's ru_maxrss would report this
    // process's peak, which the child shared until its exec.
    peakKiB = highWaterKiB(pid);
    ::close(in[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  state.counters["peakMiB"] = static_cast<double>(peakKiB) / 1024.0;
}

// A brief pass: --benchmark_min_time given below a second.
bool briefPass(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const std::string key = "--benchmark_min_time=";
    if (a.rfind(key, 0) == 0) return std::atof(a.c_str() + key.size()) < 1.0;
  }
  return false;
}

}  // namespace
}  // namespace ofdm

int main(int argc, char** argv) {
  const int hours = ofdm::briefPass(argc, argv) ? 1 : 24;
  benchmark::RegisterBenchmark("BM_ScanMemory8000Hz", ofdm::BM_ScanMemory8000Hz)
      ->Arg(hours)
      ->ArgName("hours")
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!ofdm::workDirectory().empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(ofdm::workDirectory(), ignored);
  }
  return 0;
}
