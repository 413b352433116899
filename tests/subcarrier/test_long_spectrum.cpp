// Long spectrum: the number of points, the symbol window and the symbols
// that fit, the copy signs of both grids, the normalisation, the strong
// points of synthesized recordings, the cut window and the interruption; the
// stage's progress line, closing screen and keys through the real console.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "subcarrier/long_spectrum.h"
#include "subcarrier/long_spectrum_kernel.h"
#include "tests/support/dialogue.h"
#include "tools/synth.h"

namespace ofdm {
namespace {

using Samples = OneBasedArray<Real, kSampleCount>;
using Work = OneBasedArray<Real, kWorkSize>;

constexpr auto kAlways = [](int) { return true; };

// A small grid that is quick to compute: 8000 Hz, W = 32 samples, so deltaF
// = 250 Hz, the step 25 Hz and N = 140; the window of symbol 0 (L = 40,
// E = 1) is samples 5..36.
constexpr Real kRate = 8000;        // Hz
constexpr Real kSmallDeltaF = 250;  // Hz
constexpr Real kSmallStep = 25;     // Hz
constexpr int kSmallN = 140;
const SpectrumWindow kSmallWindow = spectrumWindow(0, 40, 32, 1);

// sin(2 pi f n / fs) at the absolute sample index n.
Samples sineTone(Real hz) {
  Samples s;
  for (int n = 1; n <= kSampleCount; ++n) s[n] = std::sin(2 * std::numbers::pi * hz * n / kRate);
  return s;
}

TEST(LongSpectrumKernel, PointCountIsTenPerSpacingUpTo3400HzCutTo1100) {
  struct Case {
    Real deltaF;  // Hz
    int n;
  };
  constexpr Real kNaN = std::numeric_limits<Real>::quiet_NaN();
  const Case cases[] = {
      {75, 450},       // 45.33 rounds to 45
      {80, 420},       // 42.5 rounds to the even 42
      {31, 1100},      // 10 x 110 exactly
      {30, 1100},      // 10 x 113, cut
      {10.5, 1100},    // 10 x 324, cut
      {0, 1100},       // 3400 / 0 saturates instead of overflowing
      {1e-300, 1100},  // so does a count far beyond the integers
      {-75, 0},        // no spacing, no points
      {kNaN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deltaF);
    EXPECT_EQ(spectrumPointCount(c.deltaF), c.n);
  }
}

TEST(LongSpectrumKernel, WindowIsTheMiddleOfTheSymbolAndOnlyWholeWindowsAreOffered) {
  struct WindowCase {
    int b, L, W, E;
    long long start, end;
  };
  const WindowCase windows[] = {
      {0, 200, 160, 1, 21, 180},
      {3, 200, 160, 1, 621, 780},  // each symbol moves it by L
      {0, 101, 80, 5, 15, 94},     // 21 div 2 = 10
      {0, 80, 85, 1, -1, 83},      // -5 div 2 = -2, toward zero
  };
  for (const WindowCase& c : windows) {
    SCOPED_TRACE(c.start);
    const SpectrumWindow w = spectrumWindow(c.b, c.L, c.W, c.E);
    EXPECT_EQ(w.start, c.start);
    EXPECT_EQ(w.end(), c.end);
  }
  struct RangeCase {
    int L, W, E;
    int first, last;  // last < first: no symbol fits
  };
  const RangeCase ranges[] = {
      {100, 80, 1, 1, 77},    // 7850 div 100 - 1; symbol 77 ends at 7790
      {100, 80, 100, 1, 76},  // symbol 77 would end at 7889
      {100, 400, 1, 2, 76},   // symbol 1 would start at -49
      {100, 80, 7800, 1, 0},  // symbol 1 starts at 7910
      {5000, 80, 1, 1, 0},    // 7850 div 5000 - 1 = 0
      {0, 80, 1, 1, 0},      {-40, 32, 1, 1, 0},
  };
  for (const RangeCase& c : ranges) {
    SCOPED_TRACE(testing::Message() << c.L << " " << c.W << " " << c.E);
    const SpectrumBaudRange r = spectrumBaudRange(c.L, c.W, c.E);
    EXPECT_EQ(r.empty(), c.last < c.first);
    if (!r.empty()) {
      EXPECT_EQ(r.first, c.first);
      EXPECT_EQ(r.last, c.last);
    }
  }
}

TEST(LongSpectrumKernel, CopySignsAddHalfGridTonesOnlyOnTheHalfGrid) {
  // W = 32 holds 4 periods of 500 Hz and 5 half periods of 625 Hz: from copy
  // to copy the 625 Hz tone changes its phase by pi. Over one copy the sine
  // sum of a matching sine tone is W / 2 = 16.
  struct Case {
    Real shift;
    Real hz;
    int point;  // hz / 25
    Real sineSum;
  };
  const Case cases[] = {
      {0.0, 500, 20, -160},  // every copy carries -1
      {0.5, 625, 25, 160},   // copies alternate, the first with +1
      {0.0, 625, 25, 0},     // alternating copies cancel
      {0.5, 500, 20, 0},     // so do coherent copies with alternating signs
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.shift << " " << c.hz);
    const Samples s = sineTone(c.hz);
    Work work;
    const LongSpectrumResult r =
        computeSpectrumPoints(s.span(), kRate, kSmallDeltaF, kSmallStep, kSmallWindow, c.shift, work.span(), kAlways);
    ASSERT_TRUE(r.completed);
    EXPECT_NEAR(work[kSmallN + c.point], c.sineSum, 1e-9);
    if (c.sineSum != 0) {
      EXPECT_NEAR(r.maximum, 160, 1e-9);
      EXPECT_EQ(work[c.point], 100.0);
    } else {
      EXPECT_LT(work[c.point], 1e-6);
    }
  }
}

TEST(LongSpectrumKernel, StrongPointsOfASynthesizedRecordingAreItsCarriers) {
  // 8000 Hz, useful 64, prefix 16: deltaF 125 Hz, step 12.5 Hz, N = 270;
  // carriers 4..20, at 500..2500 Hz on the whole grid, 562.5..2562.5 Hz on
  // the half grid. Every symbol edge is a multiple of 80 from sample 1.
  struct Case {
    bool halfGrid;
    int baudNumber;
    int firstPoint;  // then every tenth, 17 carriers
  };
  const Case cases[] = {{false, 0, 40}, {true, 0, 45}, {true, 5, 45}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.halfGrid << " " << c.baudNumber);
    SynthOptions o;
    o.rate = 8000;
    o.useful = 64;
    o.prefix = 16;
    o.firstCarrier = 4;
    o.lastCarrier = 20;
    o.halfGrid = c.halfGrid;
    o.seed = 7;
    const SynthResult rec = synthesize(o);
    Samples s;
    for (int n = 1; n <= kSampleCount; ++n) s[n] = rec.samples[static_cast<std::size_t>(n - 1)];
    Work work;
    const LongSpectrumResult r =
        computeSpectrumPoints(s.span(), o.rate, 125, 12.5, spectrumWindow(c.baudNumber, 80, 64, 1),
                              c.halfGrid ? 0.5 : 0.0, work.span(), kAlways);
    ASSERT_TRUE(r.completed);
    ASSERT_EQ(r.pointCount, 270);
    std::vector<int> strong, expected;
    Real largest = 0;
    for (int k = 1; k <= r.pointCount; ++k) {
      if (work[k] > 30) strong.push_back(k);
      EXPECT_GE(work[k], 0.0);
      largest = std::max(largest, work[k]);
    }
    for (int k = c.firstPoint; k <= c.firstPoint + 160; k += 10) expected.push_back(k);
    EXPECT_EQ(strong, expected);
    EXPECT_EQ(largest, 100.0);
    for (int i = 2 * r.pointCount + 1; i <= kWorkSize; ++i) ASSERT_EQ(work[i], 0.0) << i;
  }
}

TEST(LongSpectrumKernel, NothingToNormaliseLeavesEveryPointAtZero) {
  // A silent window; a sampling frequency of 0, whose phases are not
  // numbers; and a window wholly beyond the last sample (a late symbol of a
  // recording whose first edge lies late in its symbol), which has no
  // samples at all.
  struct Case {
    Real tone;  // Hz, 0: silence
    Real rate;  // Hz
    SpectrumWindow window;
  };
  const Case cases[] = {{0, kRate, kSmallWindow}, {500, 0, kSmallWindow}, {500, kRate, SpectrumWindow{7851, 32}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " " << c.window.start);
    const Samples s = c.tone > 0 ? sineTone(c.tone) : Samples{};
    Work work;
    work.fill(7);
    const LongSpectrumResult r =
        computeSpectrumPoints(s.span(), c.rate, kSmallDeltaF, kSmallStep, c.window, 0.0, work.span(), kAlways);
    ASSERT_TRUE(r.completed);
    EXPECT_EQ(r.maximum, 0.0);
    for (int k = 1; k <= kSmallN; ++k) ASSERT_EQ(work[k], 0.0) << k;
  }
}

TEST(LongSpectrumKernel, WindowBeyondTheRecordingIsCutToItsSamples) {
  // 16 tone samples at the end (or start) of the recording, the rest of a
  // 32-sample window outside it, against the same 16 samples inside the
  // recording with zeros for the rest: the times of all terms differ by the
  // same amount, so the magnitudes agree.
  struct Case {
    int toneFrom;  // first sample of the 16 in the recording
    long long windowStart;
    long long insideStart;  // the window over the copy at 1001..1016
  };
  const Case cases[] = {{kSampleCount - 15, kSampleCount - 15, 1001}, {1, -15, 985}};
  // Guards of large values around the recording catch any sample read
  // outside it.
  constexpr int kGuard = 32;  // samples on either side
  for (const Case& c : cases) {
    SCOPED_TRACE(c.windowStart);
    std::vector<Real> guarded(kSampleCount + 2 * kGuard, 1e6);
    const std::span<Real, kSampleCount> edge(guarded.data() + kGuard, kSampleCount);
    for (Real& v : edge) v = 0;
    Samples inside;
    for (int i = 0; i < 16; ++i) {
      const Real v = std::sin(0.7 * i) + 0.3 * i;
      edge[static_cast<std::size_t>(c.toneFrom + i - 1)] = v;
      inside[1001 + i] = v;
    }
    Work a, b;
    computeSpectrumPoints(std::span<const Real, kSampleCount>(edge), kRate, kSmallDeltaF, kSmallStep,
                          SpectrumWindow{c.windowStart, 32}, 0.5, a.span(), kAlways);
    computeSpectrumPoints(inside.span(), kRate, kSmallDeltaF, kSmallStep, SpectrumWindow{c.insideStart, 32}, 0.5,
                          b.span(), kAlways);
    for (int k = 1; k <= kSmallN; ++k) ASSERT_NEAR(a[k], b[k], 1e-9) << k;
  }
}

TEST(LongSpectrumKernel, StopBeforeAPointLeavesItAndTheRestUncomputed) {
  Samples s;
  for (int n = 1; n <= kSampleCount; ++n) s[n] = n % 7 - 3;
  Work work;
  std::vector<int> steps;
  const LongSpectrumResult r =
      computeSpectrumPoints(s.span(), kRate, kSmallDeltaF, kSmallStep, kSmallWindow, 0.0, work.span(), [&](int k) {
        steps.push_back(k);
        return k < 5;
      });
  EXPECT_FALSE(r.completed);
  EXPECT_EQ(r.pointCount, kSmallN);
  EXPECT_EQ(r.pointsDone, 4);
  EXPECT_EQ(steps, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_NE(work[kSmallN + 4], 0.0);
  EXPECT_EQ(work[5], 0.0);
  EXPECT_EQ(work[kSmallN + 5], 0.0);
}

// Console backend that keeps every complete progress line it was shown (row
// 4 once row 5 holds its hint), in order, without repeats.
class ProgressWatcher : public ScreenBackend {
 public:
  void update(const TextScreen& s) override { note(s); }
  void flush(const TextScreen& s) override { note(s); }
  std::vector<std::string> row4;
  std::string row2;

 private:
  void note(const TextScreen& s) {
    if (s.rowTrimmed(5) != kHint) return;
    const std::string r4 = s.rowTrimmed(4);
    if (row4.empty() || row4.back() != r4) row4.push_back(r4);
    row2 = s.rowTrimmed(2);
  }
  static constexpr const char* kHint = "You may interrupt process for exit by pressing any key";
};

struct SpectrumStage : test::ScriptedDialogue {
  ProgressWatcher watcher;
  Console watched{keyboard, &watcher, nullptr};
  Analyser stage{*state, watched, graphics, listing};
  SpectrumStage() {
    state->samples = sineTone(625);
    state->samplingFrequency = kRate;
    state->deltaF = kSmallDeltaF;
    state->smallFrequencyInterval = kSmallStep;
    state->baudLength = 40;
    state->acfLag = 32;
    state->firstBaudEdge = 1;
    state->channelShift = 0.5;
    state->work.fill(3);  // an earlier stage's content
  }
};

TEST(LongSpectrumStage, CountsEveryPointThenWaitsForAKeyAndReadsIt) {
  SpectrumStage d;
  d.answer("k");  // only when waited for
  ASSERT_TRUE(computeLongSpectrum(d.stage));

  EXPECT_EQ(d.watcher.row2, " Now the long spectrum analysis will be provided. Please wait");
  ASSERT_EQ(d.watcher.row4.size(), static_cast<std::size_t>(kSmallN));
  EXPECT_EQ(d.watcher.row4.front(), " Processing    1 samples from   140");
  EXPECT_EQ(d.watcher.row4.back(), " Processing  140 samples from   140");
  const TextScreen& screen = d.watched.screen();
  const std::vector<std::string> closing = {"", "", "", " The end of long spectrum analysis",
                                            " Press any key for spectrum drawing"};
  for (int r = 1; r <= TextScreen::kRows; ++r) {
    EXPECT_EQ(screen.rowTrimmed(r), r <= 5 ? closing[static_cast<std::size_t>(r - 1)] : "") << r;
  }
  EXPECT_FALSE(d.watched.keyWaiting());  // the key was read
  EXPECT_EQ(d.state->spectrumSampleCount, kSmallN);
  EXPECT_EQ(d.state->work[25], 100.0);
  EXPECT_EQ(d.state->work[2 * kSmallN + 1], 0.0);
}

TEST(LongSpectrumStage, KeyInterruptsBeforeThePointShownAndStaysUnread) {
  SpectrumStage d;
  // The keyboard asks the script on its 1st, 17th, 33rd ... poll; the key
  // comes with the fourth ask, the test before point 49.
  d.keys.afterPolls(3).key('q');
  EXPECT_FALSE(computeLongSpectrum(d.stage));
  EXPECT_EQ(d.watcher.row4.back(), " Processing   49 samples from   140");
  EXPECT_EQ(d.state->spectrumSampleCount, kSmallN);
  EXPECT_NEAR(d.state->work[25], 160, 1e-9);  // computed, not normalised
  EXPECT_EQ(d.state->work[49], 0.0);          // never computed
  ASSERT_TRUE(d.watched.keyWaiting());
  EXPECT_EQ(d.watched.readKey(), 'q');
}

}  // namespace
}  // namespace ofdm
