// The estimate's memory: a recording of hours is answered from its first
// minute, and an allocation that fails in one file's estimate is that file's
// reason while the next file is still answered. This test binary's own
// operator new refuses any single request above a ceiling while one is set;
// the program knows nothing of it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "estimate/blind_estimate.h"
#include "tests/support/report_output.h"
#include "tests/support/temp_dir.h"
#include "tools/synth.h"

// GCC, seeing the replaced operator new inlined, takes the free() in the
// replaced delete for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

std::atomic<std::size_t> largestRequest{std::numeric_limits<std::size_t>::max()};  // bytes
// While set, every request from a thread other than this one fails.
std::atomic<bool> onlyThisThread{false};
thread_local bool isTestThread = false;

}  // namespace

void* operator new(std::size_t size) {
  if (size <= largestRequest.load(std::memory_order_relaxed) &&
      (isTestThread || !onlyThisThread.load(std::memory_order_relaxed))) {
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace ofdm {
namespace {

// Useful part 20 ms, guard 1/8, carriers 30 to 60 on the full grid.
std::vector<std::int16_t> signal(int rate, double seconds) {
  SynthOptions o;
  o.rate = rate;
  o.useful = 0.020 * rate;
  o.prefix = o.useful / 8.0;
  o.firstCarrier = 30;
  o.lastCarrier = 60;
  o.halfGrid = false;
  o.symbols = static_cast<int>(seconds * rate / (o.useful + o.prefix));
  return synthesize(o).samples;
}

// A 16-bit wave file at 8000 Hz whose header announces `seconds`: `start` at
// its beginning, zeros after it, left as a hole in the file (no disk taken).
void writeLongWave(const std::string& path, const std::vector<std::int16_t>& start, double seconds) {
  const auto values = static_cast<std::uint64_t>(seconds * 8000);
  std::vector<std::uint8_t> b = wavBytes(8000, start);
  const auto put32At = [&b](std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put32At(4, 36 + 2 * values);
  put32At(40, 2 * values);
  test::writeBytes(path, b);
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(44 + 2 * values)), 0);
}

// Two hours at 8000 Hz are 460 MB as doubles, a minute 3.8 MB: under a
// ceiling of 32 MiB a request, only a reader that stops after the minute
// gets through.
TEST(EstimateMemory, TwoHourRecordingsAreAnsweredFromTheirFirstMinute) {
  test::TempWorkDir dir;
  writeLongWave("signal.wav", signal(8000, 20.0), 2 * 3600.0);
  writeLongWave("silent.wav", std::vector<std::int16_t>(8000, 0), 2 * 3600.0);
  largestRequest = 32u << 20;
  const test::ReportOutput out = test::runReportCaught({"--estimate", "signal.wav", "silent.wav"});
  largestRequest = std::numeric_limits<std::size_t>::max();
  ASSERT_EQ(out.lines.size(), 2u);
  const nlohmann::json& e = out.lines[0].at("estimate");
  ASSERT_TRUE(e.is_object()) << out.lines[0].dump();
  EXPECT_NEAR(e.at("usefulLength").get<double>(), 160.0, 0.5);
  EXPECT_EQ(e.at("firstCarrier"), 30);
  EXPECT_EQ(e.at("lastCarrier"), 60);
  EXPECT_LE(e.at("samplesUsed").get<long long>(), estimateSampleLimit(8000));
  EXPECT_TRUE(out.lines[1].at("estimate").is_null());
  EXPECT_EQ(out.lines[1].at("estimateReason"), "no sustained signal: the recording is mostly silent");
}

TEST(EstimateMemory, AFailedAllocationIsThatFilesReasonAndTheNextFileIsAnswered) {
  test::TempWorkDir dir;
  // 10 s at 48000 Hz: its estimate needs blocks of several MB; 2 s at 8000
  // Hz: none above a few hundred kB, nor does any analysis.
  writeWav("long.wav", 48000, signal(48000, 10.0));
  writeWav("short.wav", 8000, signal(8000, 2.0));
  largestRequest = 2u << 20;
  const test::ReportOutput out = test::runReportCaught({"--estimate", "long.wav", "short.wav"});
  largestRequest = std::numeric_limits<std::size_t>::max();
  ASSERT_EQ(out.lines.size(), 2u);
  EXPECT_EQ(out.exitCode, 0);
  const nlohmann::json& failed = out.lines[0];
  EXPECT_EQ(failed.at("file"), "long.wav");
  EXPECT_TRUE(failed.contains("baudLength")) << failed.dump();  // the analysis is there
  EXPECT_TRUE(failed.at("estimate").is_null());
  EXPECT_EQ(failed.at("estimateReason"), "not enough memory for the estimate");
  const nlohmann::json& answered = out.lines[1];
  EXPECT_EQ(answered.at("file"), "short.wav");
  ASSERT_TRUE(answered.at("estimate").is_object()) << answered.dump();
  EXPECT_EQ(answered["estimate"].at("firstCarrier"), 30);
  EXPECT_EQ(answered["estimate"].at("lastCarrier"), 60);
}

// The estimate's worker threads allocate their own scratch space: a failure
// there reaches the caller as the exception it is, as on the calling thread,
// and ends nothing.
TEST(EstimateMemory, AFailedAllocationOnAWorkerReachesTheCaller) {
  const std::vector<std::int16_t> s = signal(8000, 4.0);
  const std::vector<double> x(s.begin(), s.end());
  isTestThread = true;
  onlyThisThread = true;
  EXPECT_THROW(estimateOfdm(x, 8000, 4), std::bad_alloc);
  onlyThisThread = false;
  const EstimateOutcome out = estimateOfdm(x, 8000, 4);
  ASSERT_TRUE(out.estimate.has_value()) << out.reason;
  EXPECT_EQ(out.estimate->firstCarrier, 30);
}

}  // namespace
}  // namespace ofdm
