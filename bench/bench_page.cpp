// ofdm-report's page: the wall-clock time of `ofdm-report --html` for ten
// recordings of 10 s at 48000 Hz (20 ms useful part, guard 1/8, 60 carriers
// from 600 Hz, 15 dB SNR), the real tool started afresh each time, which
// should stay under 1 s on two cores (run it under taskset -c with two
// processors: the recordings go side by side on as many threads); beside
// it, what the page adds to the report's analysis and estimate (the
// waterfall, the carrier powers, the pictures and the HTML of the ten, on
// one thread), and the waterfall of one recording alone, of 10 s and of
// 5 minutes with and without the limit of frames a row.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/report.h"
#include "tools/report_page.h"
#include "bench/estimate_recording.h"
#include "tools/synth.h"

extern char** environ;

namespace ofdm {
namespace {

constexpr int kRate = 48000;        // Hz
constexpr double kSeconds = 10;     // s a recording
constexpr int kRecordings = 10;


// The ten recordings, written once into a directory of their own, which
// goes when the benchmark ends.
class Recordings {
 public:
  Recordings() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ofdm-bench-page-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir_ = tmpl;
    for (int i = 0; i < kRecordings; ++i) {
      files_.push_back(path("recording-" + std::to_string(i + 1) + ".wav"));
      const auto seed = static_cast<std::uint64_t>(i + 1);
      writeWav(files_.back(), kRate, bench::estimateRecording(kRate, kSeconds, seed).samples);
    }
  }
  ~Recordings() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  const std::vector<std::string>& files() const { return files_; }

 private:
  std::filesystem::path dir_;
  std::vector<std::string> files_;
};

const Recordings& recordings() {
  static const Recordings r;
  return r;
}

bool runTool(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv{OFDM_REPORT};
  for (const std::string& a : arguments) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  bool ok = false;
  if (posix_spawn(&pid, OFDM_REPORT, &actions, nullptr, const_cast<char* const*>(argv.data()), environ) == 0) {
    int status = 0;
    ok = ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  posix_spawn_file_actions_destroy(&actions);
  return ok;
}

void BM_ReportPageTenRecordings48000Hz10s(benchmark::State& state) {
  std::vector<std::string> arguments{"--html", recordings().path("page.html")};
  for (const std::string& f : recordings().files()) arguments.push_back(f);
  for (auto _ : state) {
    if (!runTool(arguments)) {
      state.SkipWithError("ofdm-report --html failed (a build without the chart library?)");
      break;
    }
  }
  std::error_code ec;
  state.counters["pageMiB"] =
      static_cast<double>(std::filesystem::file_size(recordings().path("page.html"), ec)) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ReportPageTenRecordings48000Hz10s)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same without the page: the report's analysis and estimate alone.
void BM_ReportEstimateTenRecordings48000Hz10s(benchmark::State& state) {
  std::vector<std::string> arguments{"--estimate"};
  for (const std::string& f : recordings().files()) arguments.push_back(f);
  for (auto _ : state) {
    if (!runTool(arguments)) {
      state.SkipWithError("ofdm-report --estimate failed");
      break;
    }
  }
}
BENCHMARK(BM_ReportEstimateTenRecordings48000Hz10s)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the page adds, in this process, one thread: for each recording the
// whole file read (the tool reads it once for the estimate and the page),
// its waterfall, carrier powers and pictures and its section, then the page
// of all ten.
void BM_PageOwnWorkTenRecordings48000Hz10s(benchmark::State& state) {
  std::vector<PageRecording> pages(kRecordings);
  std::vector<nlohmann::json> reports;
  ReportOptions options;
  options.estimate = true;
  for (int i = 0; i < kRecordings; ++i) {
    const std::string& f = recordings().files()[static_cast<std::size_t>(i)];
    nlohmann::json j = analyseRecordingFile(f, options, &pages[static_cast<std::size_t>(i)].figures);
    // A grid as the estimate gives it, without running the estimate here.
    j["estimate"] = {{"spacing", 50.0}, {"gridOffset", 0.0}, {"firstCarrier", 12}, {"lastCarrier", 71}};
    reports.push_back(std::move(j));
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRecordings; ++i) {
      addPictureData(recordings().files()[static_cast<std::size_t>(i)], reports[static_cast<std::size_t>(i)],
                     pages[static_cast<std::size_t>(i)]);
    }
    std::vector<PageSection> sections;
    for (int i = 0; i < kRecordings; ++i) sections.push_back(reportPageSection(pages[static_cast<std::size_t>(i)], i));
    const std::string html = reportPageHtml(sections);
    bytes = html.size();
    benchmark::DoNotOptimize(html.data());
  }
  state.counters["pageMiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_PageOwnWorkTenRecordings48000Hz10s)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Waterfall48000Hz10s(benchmark::State& state) {
  const SynthResult r = bench::estimateRecording(kRate, kSeconds);
  const std::vector<double> x(r.samples.begin(), r.samples.end());
  for (auto _ : state) {
    const Waterfall w = computeWaterfall(x, kRate, 0, 3000, 1920, kWaterfallCellsWidth, 400);
    const std::vector<std::uint8_t> png = pictureToPng(waterfallPicture(w, {}));
    benchmark::DoNotOptimize(png.data());
  }
}
BENCHMARK(BM_Waterfall48000Hz10s)->Unit(benchmark::kMillisecond);

// The waterfall of 5 minutes (the 10 s recording thirty times), the page's
// size of transform and rows; argument: frames a row at most (0: every
// frame, some 37 a row).
void BM_Waterfall48000Hz300s(benchmark::State& state) {
  const SynthResult r = bench::estimateRecording(kRate, kSeconds);
  std::vector<double> x;
  x.reserve(r.samples.size() * 30);
  for (int i = 0; i < 30; ++i) x.insert(x.end(), r.samples.begin(), r.samples.end());
  for (auto _ : state) {
    const Waterfall w =
        computeWaterfall(x, kRate, 0, 3000, 1920, kWaterfallCellsWidth, 400, static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(w.db.data());
  }
}
BENCHMARK(BM_Waterfall48000Hz300s)->Arg(0)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ofdm

BENCHMARK_MAIN();
