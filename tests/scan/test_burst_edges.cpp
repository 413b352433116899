// A confirmed burst's edges from its symbols, given the detector's rough
// bounds and a symbol clock as an estimate gives it: exact, or its length
// or position off by as much as a few seconds' estimate can be. FSK
// follows the burst, and a deep fade lies inside it near its end.
#include <cstdlib>
#include <string>
#include <vector>

#include "estimate/burst_detector.h"
#include "tests/scan/scan_support.h"

namespace ofdm::test {
namespace {

TEST(BurstEdges, EdgesToTheSymbolFromAClockNearlyRight) {
  // 12000 Hz, useful part 300, guard 60: symbols of 360 samples, 10 dB.
  const std::string text =
      "rate 12000\nlength 20\nnoise 300\nseed 7\n"
      "ofdm 4 10 useful=300 prefix=60 carriers=15-60 half=0 snr=10\n"
      "fade 12.2 1 depth=17\n"
      "fsk 14.1 4 level=1500\n";
  std::string error;
  const auto p = parseSynthProgram(text, error);
  ASSERT_TRUE(p.has_value()) << error;
  const ProgramRecording r = renderSynthProgram(*p);
  ASSERT_EQ(r.bursts.size(), 1u);
  const long long start = r.bursts[0].start, end = r.bursts[0].end;
  const std::vector<double> x(r.samples.begin(), r.samples.end());
  const double rate = 12000;
  // The detector's bounds: the start searched from 2 s before, the end up to
  // 1 s after (FSK there).
  DetectedBurst b;
  b.startFrom = start - 24000;
  b.startTo = start + 12000;
  b.endFrom = end - 24000;
  b.endTo = end + 12000;
  b.lag = 300;
  struct Clock {
    double lengthError, positionError;  // samples
  };
  // Exact; the length off by 0.25 % (which over the 3 s the estimate saw
  // moves the guards by a whole guard); the position off by a third of the guard.
  for (const Clock k : {Clock{0, 0}, Clock{0.9, 0}, Clock{-0.9, 0}, Clock{0.01, 20}}) {
    const SymbolClock clock{static_cast<double>(start) + 150 * 360 + k.positionError, 360 + k.lengthError, 300};
    const BurstEdges e = refineBurstEdges(x, 0, x, 0, b, rate, clock);
    EXPECT_LE(std::llabs(e.start - start), 2) << "length error " << k.lengthError << ", position error " << k.positionError;
    EXPECT_LE(std::llabs(e.end - end), 2) << "length error " << k.lengthError << ", position error " << k.positionError;
    EXPECT_GT(e.level, 0.5);
  }
}

}  // namespace
}  // namespace ofdm::test
