// A confirmed burst's edges from its symbols, given the detector's rough
// bounds and a symbol clock as an estimate gives it: exact, or its length
// or position off by as much as a few seconds' estimate can be. FSK
// follows the burst, and a deep fade lies inside it near its end.
#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "estimate/burst_detector.h"
#include "tests/scan/scan_support.h"

namespace ofdm::test {
namespace {

// A program's recording that holds one burst, and that burst's edges.
struct OneBurst {
  bool made = false;
  std::vector<double> samples;
  long long start = 0, end = 0;
};

OneBurst oneBurst(const std::string& text) {
  OneBurst one;
  std::string error;
  const auto p = parseSynthProgram(text, error);
  if (!p) return one;
  const ProgramRecording r = renderSynthProgram(*p);
  if (r.bursts.size() != 1) return one;
  one.made = true;
  one.samples.assign(r.samples.begin(), r.samples.end());
  one.start = r.bursts[0].start;
  one.end = r.bursts[0].end;
  return one;
}

TEST(BurstEdges, EdgesToTheSymbolFromAClockNearlyRight) {
  // 12000 Hz, useful part 300, guard 60: symbols of 360 samples, 10 dB.
  const std::string text =
      "rate 12000\nlength 20\nnoise 300\nseed 7\n"
      "ofdm 4 10 useful=300 prefix=60 carriers=15-60 half=0 snr=10\n"
      "fade 12.2 1 depth=17\n"
      "fsk 14.1 4 level=1500\n";
  const OneBurst one = oneBurst(text);
  ASSERT_TRUE(one.made) << text;
  const long long start = one.start, end = one.end;
  const std::vector<double>& x = one.samples;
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

// At 5 dB a symbol's guard figure with guards of 12 samples swings by half
// the burst's level, so a few noise symbols past an edge can lengthen the
// run of symbols above half the level (or a few weak symbols shorten it):
// with noise around the burst, the symbols' power places both edges to the
// sample. What follows the burst must not move its end further than the
// guards put it: speech-like noise at the burst's level from its last
// sample on, or FSK far louder than it, leave the end within a few symbols.
TEST(BurstEdges, EdgesOfAFaintBurstWithShortGuards) {
  const double rate = 8000;
  const double symbol = 112;  // useful part 100, guard 12
  struct Case {
    int seed;
    const char* after;  // what follows the burst from its end at 10 s, or nothing
    long long endTolerance;  // samples
  };
  const Case cases[] = {
      {1, "", 2},  {2, "", 2},  {3, "", 2},  {4, "", 2},  {5, "", 2},  {6, "", 2},
      {11, "", 2}, {12, "", 2}, {13, "", 2}, {14, "", 2}, {15, "", 2}, {16, "", 2},
      {7, "speech 10 4 level=400\n", 3 * 112}, {8, "speech 10 4 level=400\n", 3 * 112},
      {9, "fsk 10 4 level=3000\n", 3 * 112},   {10, "fsk 10 4 level=3000\n", 3 * 112},
  };
  for (const Case& c : cases) {
    const std::string text = "rate 8000\nlength 16\nnoise 300\nseed " + std::to_string(c.seed) +
                             "\nofdm 4 6 useful=100 prefix=12 carriers=8-30 half=0 snr=5 echo=1.5\n" + c.after;
    const OneBurst one = oneBurst(text);
    ASSERT_TRUE(one.made) << text;
    const long long start = one.start, end = one.end;
    const std::vector<double>& x = one.samples;
    DetectedBurst b;
    b.startFrom = start - 16000;
    b.startTo = start + 8000;
    b.endFrom = end - 16000;
    b.endTo = end + 8000;
    b.lag = 100;
    const SymbolClock clock{static_cast<double>(start) + 200 * symbol, symbol, 100};
    const BurstEdges e = refineBurstEdges(x, 0, x, 0, b, rate, clock);
    EXPECT_LE(std::llabs(e.start - start), 2) << text;
    EXPECT_LE(std::llabs(e.end - end), c.endTolerance) << text;
  }
}

// A caller that keeps only the stretches edgeSpansOfAnyNarrowing names (a
// scan judging a burst on another thread, long after the stream has moved
// on) finds the same rough edges, the same narrowed end and the same edges
// at the symbol clock as one holding the whole stream. The detector's
// bounds as an interferer after the burst leaves them (the end held open
// seconds past it, so that the rough end narrows them), as they are without
// one, and for bursts short enough that the start's and end's stretches
// meet before or only after the narrowing.
TEST(BurstEdges, TheKeptStretchesGiveTheEdgesOfTheWholeStream) {
  const double rate = 8000, symbol = 162;  // useful part 144, guard 18
  struct Case {
    double at, seconds;     // the burst
    double endFrom, endTo;  // s, the detector's end bounds from the burst's end
  };
  const Case cases[] = {
      {6, 30, 3, 6}, {6, 30, -2, 1}, {6, 4, 3, 6}, {6, 3, 3, 6}, {6, 2, 0, 1},
  };
  int heldOpen = 0;
  for (const Case& c : cases) {
    const std::string text = "rate 8000\nlength 50\nnoise 300\nseed 3\nofdm " + std::to_string(c.at) + " " +
                             std::to_string(c.seconds) + " useful=144 prefix=18 carriers=10-45 snr=12\n";
    const OneBurst one = oneBurst(text);
    ASSERT_TRUE(one.made) << text;
    const long long start = one.start, end = one.end;
    const std::vector<double>& x = one.samples;
    DetectedBurst b;
    b.startFrom = start - 32000;
    b.startTo = start + 8000;
    b.endFrom = end + static_cast<long long>(c.endFrom * rate);
    b.endTo = end + static_cast<long long>(c.endTo * rate);
    b.lag = 144;
    const SymbolClock clock{static_cast<double>(start) + 10 * symbol, symbol, 144};
    const auto edges = [&](std::span<const double> head, long long headAt, std::span<const double> tail,
                           long long tailAt) {
      const BurstEdges rough = refineBurstEdges(head, headAt, tail, tailAt, b, rate);
      const DetectedBurst narrowed = narrowedEnd(b, rough, rate);
      return std::pair{rough, refineBurstEdges(head, headAt, tail, tailAt, narrowed, rate, clock)};
    };
    const auto [wholeRough, whole] = edges(x, 0, x, 0);
    const EdgeSpans kept = edgeSpansOfAnyNarrowing(b, rate);
    const auto part = [&](long long from, long long to) {
      from = std::clamp<long long>(from, 0, static_cast<long long>(x.size()));
      to = std::clamp<long long>(to, from, static_cast<long long>(x.size()));
      return std::span<const double>(x).subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    };
    const auto head = part(kept.startFrom, kept.startTo), tail = part(kept.endFrom, kept.endTo);
    const auto [keptRough, fromKept] =
        edges(head, std::max(0LL, kept.startFrom), tail, std::clamp<long long>(kept.endFrom, 0, x.size()));
    const std::string what = text + " detector end " + std::to_string(c.endFrom) + ".." + std::to_string(c.endTo);
    EXPECT_EQ(keptRough.start, wholeRough.start) << what;
    EXPECT_EQ(keptRough.end, wholeRough.end) << what;
    EXPECT_EQ(keptRough.level, wholeRough.level) << what;
    EXPECT_EQ(fromKept.start, whole.start) << what;
    EXPECT_EQ(fromKept.end, whole.end) << what;
    EXPECT_EQ(fromKept.level, whole.level) << what;
    EXPECT_LE(std::llabs(whole.start - start), 2) << what;
    // Where the detector held the end open past the burst, the rough end
    // narrows its bounds: the kept stretches must cover what that asks for.
    if (c.endFrom > 0) {
      ++heldOpen;
      EXPECT_LT(narrowedEnd(b, wholeRough, rate).endFrom, b.endFrom) << what;
    }
  }
  EXPECT_EQ(heldOpen, 3);
}

}  // namespace
}  // namespace ofdm::test
