// Per-symbol demodulation: the symbol count and its cut to the recording,
// the DPSK phase steps of a pure tone, the QAM rotation estimate with its
// threshold and degenerate sets, and the stage recomputing from samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "subcarrier/demodulation.h"
#include "subcarrier/demodulation_kernel.h"
#include "tests/support/dialogue.h"

namespace ofdm {
namespace {

constexpr Real kRate = 8000;  // Hz
constexpr int kLag = 64;      // samples: deltaF = 125 Hz
constexpr int kBaud = 80;     // samples
constexpr Real kSpacing = kRate / kLag;
constexpr int kChannel = 10;

using Samples = OneBasedArray<Real, kSampleCount>;
using Work = OneBasedArray<Real, kWorkSize>;

ToneParams params(int baud = kBaud, int lag = kLag, int edge = 9) {
  return {kRate, baud, lag, edge, kChannel, kSpacing, 0.0};
}

// A cosine of amplitude 1 at the frequency of channel 10, phase from the
// absolute index: a symbol sum of magnitude lag / 2 in every window.
Samples channelTone() {
  Samples s;
  for (int n = 1; n <= kSampleCount; ++n) s[n] = std::cos(6.283185307179586 * kChannel * kSpacing * n / kRate);
  return s;
}

TEST(SymbolCount, RuleCapAndWindowsThatLeaveTheRecording) {
  struct Case {
    const char* what;
    ToneParams p;
    int count;
  };
  const Case cases[] = {
      {"baudLength 14: 558 cut to 550", params(14, 10, 1), 550},
      {"baudLength 15", params(15, 10, 1), 521},
      {"baudLength 1962", params(1962, kLag, 1), 2},
      {"baudLength 1963", params(1963, kLag, 1), 1},
      {"baudLength above the recording", params(8000, kLag, 1), 0},
      {"baudLength 0", params(0, kLag, 1), 0},
      {"acfLag 0", params(kBaud, 0, 1), 0},
      {"negative acfLag", params(kBaud, -5, 1), 0},
      // Windows end at 571 + 80 s: 90 of the 96 fit.
      {"late first edge", params(kBaud, kLag, 500), 90},
      {"first window before sample 1", params(kBaud, kLag, -100), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(symbolCountFor(c.p), c.count);
  }
}

TEST(SymbolSums, WindowsStartOneSymbolAfterTheFirstEdgeAndUseTheAbsolutePhase) {
  // An impulse at sample n0 adds cos and sin of the angle at n0 to every
  // window that holds it, and nothing anywhere else.
  struct Case {
    const char* what;
    int baud, lag, edge;
    Real shift;
    int impulseAt;
    std::vector<int> windows;  // the symbols whose sums it reaches
  };
  const Case cases[] = {
      // Window s is 17 + 80 s .. 80 + 80 s; window 0 (17..80) is not demodulated.
      {"first sample of window 1", kBaud, kLag, 9, 0.0, 97, {1}},
      {"last sample of window 1", kBaud, kLag, 9, 0.0, 160, {1}},
      {"inside the probed symbol only", kBaud, kLag, 9, 0.0, 50, {}},
      {"in the prefix before window 1", kBaud, kLag, 9, 0.0, 96, {}},
      {"in the prefix after window 1", kBaud, kLag, 9, 0.5, 161, {}},
      {"first sample of window 2, shifted grid", kBaud, kLag, 9, 0.5, 177, {2}},
      // (60 - 67) div 2 = -3 toward zero: window s is 2 + 60 s .. 68 + 60 s,
      // so the windows overlap.
      {"before window 1, short symbol", 60, 67, 5, 0.0, 61, {}},
      {"first sample of window 1, short symbol", 60, 67, 5, 0.0, 62, {1}},
      {"in windows 1 and 2, short symbol", 60, 67, 5, 0.5, 128, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Samples s;
    s[c.impulseAt] = 1;
    ToneParams p = params(c.baud, c.lag, c.edge);
    p.channelShift = c.shift;
    Work w;
    const int n = computeSymbolSums(s.span(), p, w.span());
    ASSERT_EQ(n, std::min(kSampleCount / c.baud - 2, 550));
    const double phi = (kChannel + c.shift) * 6.283185307179586 * kSpacing * c.impulseAt / kRate;
    for (int sym = 1; sym <= n; ++sym) {
      const bool hit = std::find(c.windows.begin(), c.windows.end(), sym) != c.windows.end();
      ASSERT_NEAR(w[sym], hit ? std::cos(phi) : 0.0, 1e-12) << "symbol " << sym;
      ASSERT_NEAR(w[n + sym], hit ? std::sin(phi) : 0.0, 1e-12) << "symbol " << sym;
    }
  }
}

TEST(SymbolSums, FewerThanTwoWindowsLeaveNoDiagram) {
  const Samples s = channelTone();
  for (const bool dpsk : {true, false}) {
    Work w;
    w.fill(7);
    EXPECT_EQ(demodulate(s.span(), params(1963), dpsk, w.span()), 1);
    EXPECT_TRUE(std::all_of(w.begin(), w.end(), [](Real v) { return v == 0; }));
  }
}

TEST(Dpsk, APureToneGivesCoincidingStepsScaledJustBelowOne) {
  // The reference phase runs with the absolute index like the tone itself,
  // so every window gives the same Z = 32 and every step is |Z|^2 = 1024 = m.
  const Samples s = channelTone();
  Work w;
  const int n = demodulate(s.span(), params(), true, w.span());
  ASSERT_EQ(n, 96);
  for (int i = 1; i <= n; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(w[i], 1024.0 / 1025.0, 1e-9);
    EXPECT_NEAR(w[n + i], 0.0, 1e-9);
  }
  EXPECT_EQ(w[2 * n + 1], 0);
}

TEST(Dpsk, AToneAboveTheChannelTurnsEveryStepClockwise) {
  // The sums correlate with e^{+i phi}, so a tone delta Hz above the channel
  // turns Z back by 360 * delta * baudLength / rate degrees per symbol; the
  // step Z(s) times the conjugate of Z(s - 1) shows that turn.
  for (const double turn : {30.0, -30.0, 100.0}) {  // degrees per symbol, clockwise
    SCOPED_TRACE(turn);
    const double delta = turn / 360.0 * kRate / kBaud;  // Hz
    Samples s;
    for (int n = 1; n <= kSampleCount; ++n)
      s[n] = std::cos(6.283185307179586 * (kChannel * kSpacing + delta) * n / kRate);
    Work w;
    const int n = demodulate(s.span(), params(), true, w.span());
    ASSERT_EQ(n, 96);
    for (int i = 1; i <= n; ++i) {
      const double degrees = std::atan2(w[n + i], w[i]) * 180.0 / std::numbers::pi;
      ASSERT_NEAR(degrees, -turn, 2.0) << "point " << i;
    }
  }
}

TEST(Dpsk, TwoSymbolsGiveOneStepRepeated) {
  const Samples s = channelTone();
  Work sums;
  ASSERT_EQ(computeSymbolSums(s.span(), params(1962, kLag, 1), sums.span()), 2);
  const Ext p = Ext{sums[2]} * sums[1] + Ext{sums[4]} * sums[3];
  const Ext q = Ext{sums[4]} * sums[1] - Ext{sums[2]} * sums[3];
  const Ext m = std::max(std::fabs(p), std::fabs(q));

  Work w;
  ASSERT_EQ(demodulate(s.span(), params(1962, kLag, 1), true, w.span()), 2);
  EXPECT_DOUBLE_EQ(w[1], static_cast<Real>(static_cast<Real>(p) / (m + 1)));
  EXPECT_DOUBLE_EQ(w[3], static_cast<Real>(static_cast<Real>(q) / (m + 1)));
  EXPECT_EQ(w[2], w[1]);
  EXPECT_EQ(w[4], w[3]);
  EXPECT_LT(std::max(std::fabs(w[1]), std::fabs(w[3])), 1.0);
}

// Symbol values (x, y) into work in the layout of the sums.
Work points(const std::vector<std::pair<Real, Real>>& xy) {
  Work w;
  const int n = static_cast<int>(xy.size());
  for (int s = 1; s <= n; ++s) {
    w[s] = xy[static_cast<std::size_t>(s - 1)].first;
    w[n + s] = xy[static_cast<std::size_t>(s - 1)].second;
  }
  return w;
}

TEST(QamRotation, PointsThatNeedNoTurnAreOnlyScaled) {
  // m is 3 in every set, so the points come out divided by exactly 4.
  struct Case {
    const char* what;
    std::vector<std::pair<Real, Real>> xy;
  };
  const Case cases[] = {
      {"inner points on the diagonals", {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}, {3, 3}, {-3, 0}, {0, -3}}},
      // Every magnitude equals the threshold: no inner point at all.
      {"no inner point", {{0, 3}, {3, 0}, {0, -3}, {-3, 0}}},
      // The origin is below the threshold but has no angle to count.
      {"a point at the origin", {{0, 0}, {1, 1}, {3, 3}, {-1, -1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Work w = points(c.xy);
    const Work before = w;
    const int n = static_cast<int>(c.xy.size());
    qamRotation(w.span(), n);
    for (int i = 1; i <= 2 * n; ++i) EXPECT_EQ(w[i], before[i] / 4) << "entry " << i;
  }
}

TEST(QamRotation, TurnsTheInnerPointsBackOntoTheDiagonals) {
  for (const double degrees : {10.0, -30.0}) {
    SCOPED_TRACE(degrees);
    std::vector<std::pair<Real, Real>> xy;
    for (int q = 0; q < 4; ++q) {
      for (const double r : {1.0, 3.0}) {
        const double a = (45.0 + 90.0 * q + degrees) * std::numbers::pi / 180.0;
        xy.emplace_back(r * std::cos(a), r * std::sin(a));
      }
    }
    Work w = points(xy);
    qamRotation(w.span(), 8);
    for (int s = 1; s <= 8; ++s) EXPECT_NEAR(std::fabs(w[s]), std::fabs(w[8 + s]), 1e-12) << "point " << s;
    EXPECT_GT(w[1], 0);  // the first point back at 45 degrees
    EXPECT_GT(w[9], 0);
  }
}

TEST(QamRotation, TheSmallestMagnitudeCountsAsAtMost100000) {
  // Rings of 3.5 and 5 units, turned 10 degrees off the diagonals. In units
  // of 100 the threshold is 425 and the inner ring turns the set back; in
  // units of 100000 the smallest magnitude counts as 100000, the threshold
  // is 300000, no point lies below it and nothing turns.
  struct Case {
    double unit;
    double firstAngle;  // degrees, of point 1 afterwards
  };
  for (const Case c : {Case{100.0, 45.0}, Case{100000.0, 55.0}}) {
    SCOPED_TRACE(c.unit);
    std::vector<std::pair<Real, Real>> xy;
    for (int q = 0; q < 4; ++q) {
      for (const double r : {3.5, 5.0}) {
        const double a = (55.0 + 90.0 * q) * std::numbers::pi / 180.0;
        xy.emplace_back(r * c.unit * std::cos(a), r * c.unit * std::sin(a));
      }
    }
    Work w = points(xy);
    qamRotation(w.span(), 8);
    EXPECT_NEAR(std::atan2(w[9], w[1]) * 180.0 / std::numbers::pi, c.firstAngle, 1e-9);
  }
}

TEST(QamRotation, APointExactlyOnTheThresholdTakesNoPart) {
  // Magnitudes 1 and 3 make the threshold 2. The inner point at 90 degrees
  // alone turns the set by 45 degrees; with the point (2, 0) counted as
  // well the two directions would balance and nothing would turn.
  Work w = points({{0, 1}, {0, 3}, {2, 0}});
  qamRotation(w.span(), 3);
  EXPECT_NEAR(w[1], w[4], 1e-15);
  EXPECT_GT(w[1], 0.1);
}

TEST(DemodulateChannelStage, RecomputesEverythingFromTheSamples) {
  test::ScriptedDialogue d;
  AnalysisState& st = *d.state;
  st.samples = channelTone();
  for (int n = 1; n <= kSampleCount; ++n) st.samples[n] += 0.3 * std::sin(0.37 * n * n);  // not a pure tone
  st.samplingFrequency = kRate;
  st.baudLength = kBaud;
  st.acfLag = kLag;
  st.firstBaudEdge = 9;
  st.channelNumber = kChannel;
  st.deltaF = kSpacing;
  st.dpskMode = true;
  st.work.fill(9);
  demodulateChannel(d.analyser);
  const Work first = st.work;
  EXPECT_EQ(st.symbolCount, 96);

  // The loop's points, to far below the diagram's resolution.
  Work expected;
  demodulate(st.samples.span(), params(), true, expected.span());
  for (int i = 1; i <= kWorkSize; ++i) ASSERT_NEAR(first[i], expected[i], 1e-12) << "work " << i;

  st.dpskMode = false;
  demodulateChannel(d.analyser);
  EXPECT_FALSE(std::equal(first.begin(), first.end(), st.work.begin()));
  st.dpskMode = true;
  demodulateChannel(d.analyser);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), st.work.begin()));
  EXPECT_TRUE(d.row(1).empty() && d.row(2).empty());
}

}  // namespace
}  // namespace ofdm
