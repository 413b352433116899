// Channel detection: the probe count and its cut, the grid shift by the sign
// of the ACF extremum, the strict 25 percent threshold, the defined failures
// of degenerate inputs, synthesized recordings, and the stage's screens.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "subcarrier/channel_detection.h"
#include "subcarrier/channel_detection_kernel.h"
#include "tests/support/dialogue.h"
#include "tools/synth.h"

namespace ofdm {
namespace {

constexpr Real kRate = 8000;  // Hz
constexpr int kLag = 64;      // samples: deltaF = 125 Hz
constexpr int kBaud = 80;     // samples
constexpr int kEdge = 9;      // the probed window is samples 17..80
constexpr Real kSpacing = kRate / kLag;

using Samples = OneBasedArray<Real, kSampleCount>;
using Work = OneBasedArray<Real, kWorkSize>;

ChannelProbeParams probe(Real extremum) { return {kRate, kLag, kBaud, kEdge, extremum}; }

// A unit cosine at `cycles` times deltaF, phase from the absolute index.
Samples tone(double cycles) {
  Samples s;
  for (int n = 1; n <= kSampleCount; ++n) s[n] = std::cos(6.283185307179586 * cycles * kSpacing * n / kRate);
  return s;
}

TEST(ProbeCount, RoundsTheBandAndCutsAbove1100) {
  struct Case {
    Real deltaF;  // Hz
    std::optional<int> probes;
  };
  const Case cases[] = {
      {125, 27},                       // Round(24.8) + 2
      {8000.0 / 63, 26},               // Round(24.4125) + 2
      {3100.0 / 1098, 1100},           // exactly 1100 stays
      {3100.0 / 1099, 1098},           // 1101 is cut to 1098, not to 1100
      {3100.0 / 32765, 1098},          // 32767 still fits 16 bits
      {3100.0 / 32766, std::nullopt},  // 32768 does not
      {0, std::nullopt},               // no spacing: the count is unbounded
      {-125, -23},                     // Round(-24.8) + 2: nothing to probe
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deltaF);
    EXPECT_EQ(probeCountFor(c.deltaF), c.probes);
  }
}

TEST(StrongChannels, StrictlyAboveAQuarterFromBothEnds) {
  struct Case {
    std::vector<Real> percent;
    int first, last;
  };
  const Case cases[] = {
      {{25.0}, 0, 0},
      {{25.000001}, 1, 1},
      {{10, 25.0, 30, 12, 80, 25.0, 12}, 3, 5},  // weak channels between count as inside
      {{100}, 1, 1},
      {{}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.percent));
    const ChannelRange r = strongChannels(c.percent);
    EXPECT_EQ(r.firstChannel, c.first);
    EXPECT_EQ(r.lastChannel, c.last);
  }
}

TEST(ChannelDetection, TheSignOfTheExtremumPlacesTheGrid) {
  // A tone half-way between two multiples of deltaF is one channel on the
  // shifted grid; on the unshifted one it leaks 2 / pi into its two
  // neighbours and 2 / (3 pi), 33 percent of that, into the next two.
  struct Case {
    Real extremum;
    double cycles;  // tone frequency in units of deltaF
    Real shift;
    int first, last;
  };
  const Case cases[] = {
      {0.4, 7.0, 0.0, 7, 7},  {0.4, 7.5, 0.0, 6, 9},
      {-0.4, 7.5, 0.5, 7, 7}, {0.0, 7.5, 0.5, 7, 7},  // zero counts as negative
      {-0.4, 7.0, 0.5, 5, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "extremum " << c.extremum << ", tone " << c.cycles);
    const Samples s = tone(c.cycles);
    Work w;
    const ChannelDetection r = detectChannelsKernel(s.span(), probe(c.extremum), w.span());
    ASSERT_EQ(r.failure, ChannelFailure::None);
    EXPECT_EQ(r.deltaF, 125.0);
    EXPECT_EQ(r.channelShift, c.shift);
    EXPECT_EQ(r.probeCount, 27);
    EXPECT_EQ(r.firstChannel, c.first);
    EXPECT_EQ(r.lastChannel, c.last);
    // Percent of the strongest in 1..P, sine sums in P+1..2P, zeros above.
    EXPECT_DOUBLE_EQ(*std::max_element(w.begin(), w.begin() + 27), 100.0);
    EXPECT_TRUE(std::all_of(w.begin() + 2 * 27, w.end(), [](Real v) { return v == 0; }));
  }
}

TEST(ChannelDetection, DegenerateInputsFailInsteadOfDividingOrReadingOutside) {
  const Samples toneAt7 = tone(7);
  const Samples silence;
  struct Case {
    const char* what;
    ChannelProbeParams p;
    const Samples* samples;
    ChannelFailure failure;
  };
  const Case cases[] = {
      {"acfLag 0", {kRate, 0, kBaud, kEdge, 0.4}, &toneAt7, ChannelFailure::NoSpacing},
      {"negative acfLag", {kRate, -64, kBaud, kEdge, 0.4}, &toneAt7, ChannelFailure::NoSpacing},
      {"rate 0", {0, kLag, kBaud, kEdge, 0.4}, &toneAt7, ChannelFailure::ProbeRange},
      {"negative rate", {-kRate, kLag, kBaud, kEdge, 0.4}, &toneAt7, ChannelFailure::NoChannelAbove},
      {"window beyond 7850", {kRate, kLag, kBaud, 7780, 0.4}, &toneAt7, ChannelFailure::WindowOutside},
      {"window before 1", {kRate, kLag, kBaud, -8, 0.4}, &toneAt7, ChannelFailure::WindowOutside},
      {"silent window", probe(0.4), &silence, ChannelFailure::NoChannelAbove},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Work w;
    w[1] = 5;
    const ChannelDetection r = detectChannelsKernel(c.samples->span(), c.p, w.span());
    EXPECT_EQ(r.failure, c.failure);
    EXPECT_EQ(r.firstChannel, 0);
    for (Real v : w) ASSERT_TRUE(std::isfinite(v));
  }
  // The last window that still fits: samples 7787..7850.
  Work w;
  EXPECT_EQ(detectChannelsKernel(toneAt7.span(), {kRate, kLag, kBaud, 7779, 0.4}, w.span()).failure,
            ChannelFailure::None);
}

TEST(ChannelDetection, ProbesTheCentredUsefulPartOfTheFirstSymbol) {
  // A single impulse is equally strong at every channel: inside the window
  // all 27 channels read 100 percent, outside it the window is silent.
  struct Case {
    int baud, edge;  // samples, sample index
    int impulseAt;   // sample index
    bool inside;
  };
  const Case cases[] = {
      // Window 9 + 8 = 17 .. 80.
      {kBaud, kEdge, 17, true},
      {kBaud, kEdge, 80, true},
      {kBaud, kEdge, 16, false},
      {kBaud, kEdge, 81, false},
      // Symbol shorter than the useful part: (57 - 64) div 2 = -3, toward
      // zero, so the window is 17 .. 80 again.
      {57, 20, 16, false},
      {57, 20, 17, true},
      {57, 20, 80, true},
      {57, 20, 81, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "baud " << c.baud << ", edge " << c.edge << ", impulse " << c.impulseAt);
    Samples s;
    s[c.impulseAt] = 1;
    Work w;
    const ChannelDetection r = detectChannelsKernel(s.span(), {kRate, kLag, c.baud, c.edge, 0.4}, w.span());
    if (c.inside) {
      ASSERT_EQ(r.failure, ChannelFailure::None);
      EXPECT_EQ(r.firstChannel, 1);
      EXPECT_EQ(r.lastChannel, 27);
    } else {
      EXPECT_EQ(r.failure, ChannelFailure::NoChannelAbove);
    }
  }
}

TEST(ChannelDetection, SineSumsFollowTheMagnitudes) {
  // A unit sine at 7 deltaF makes exactly 7 cycles in the 64-sample window:
  // its cosine sum is 0 and its sine sum 64 / 2, at entry P + 7; every other
  // channel is orthogonal to it.
  Samples s;
  for (int n = 1; n <= kSampleCount; ++n) s[n] = std::sin(6.283185307179586 * 7 * kSpacing * n / kRate);
  Work w;
  const ChannelDetection r = detectChannelsKernel(s.span(), probe(0.4), w.span());
  ASSERT_EQ(r.failure, ChannelFailure::None);
  ASSERT_EQ(r.probeCount, 27);
  EXPECT_DOUBLE_EQ(w[7], 100.0);
  for (int k = 1; k <= 27; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(w[27 + k], k == 7 ? 32.0 : 0.0, 1e-9);
  }
}

TEST(ChannelDetection, FindsTheOccupiedCarriersOfSynthesizedRecordings) {
  for (const bool halfGrid : {false, true}) {
    SCOPED_TRACE(halfGrid ? "half grid" : "integer grid");
    SynthOptions o;
    o.rate = 8000;
    o.useful = kLag;
    o.prefix = kBaud - kLag;
    o.firstCarrier = 8;
    o.lastCarrier = 20;
    o.halfGrid = halfGrid;
    o.snrDb = 25.0;
    const SynthResult rec = synthesize(o);
    Samples s;
    for (int n = 1; n <= kSampleCount; ++n) s[n] = rec.samples[static_cast<std::size_t>(n - 1)];
    Work w;
    // The extremum of a half-grid recording is negative: its prefix is an
    // inverted copy.
    const ChannelDetection r = detectChannelsKernel(s.span(), probe(halfGrid ? -0.6 : 0.6), w.span());
    ASSERT_EQ(r.failure, ChannelFailure::None);
    EXPECT_EQ(r.firstChannel, 8);
    EXPECT_EQ(r.lastChannel, 20);
  }
}

TEST(DetectChannelsStage, StoresTheGridAndClearsAnEarlierExitRequest) {
  test::ScriptedDialogue d;
  AnalysisState& st = *d.state;
  st.samples = tone(7.5);
  st.samplingFrequency = kRate;
  st.acfLag = kLag;
  st.baudLength = kBaud;
  st.firstBaudEdge = kEdge;
  st.acfExtremum = -0.3;
  st.exitRequested = true;
  detectChannels(d.analyser);

  d.expectScreen({"", " Now the spectral analysis will be made"});
  EXPECT_FALSE(st.exitRequested);
  EXPECT_EQ(st.deltaF, 125.0);
  EXPECT_EQ(st.channelShift, 0.5);
  EXPECT_EQ(st.firstChannel, 7);
  EXPECT_EQ(st.lastChannel, 7);
}

TEST(DetectChannelsStage, WithoutAChannelShowsTheFailureAndRequestsTheExit) {
  test::ScriptedDialogue d;
  AnalysisState& st = *d.state;
  st.samplingFrequency = kRate;  // a silent recording
  st.acfLag = kLag;
  st.baudLength = kBaud;
  st.firstBaudEdge = kEdge;
  st.acfExtremum = 0.3;
  st.firstChannel = 4;
  st.lastChannel = 9;
  detectChannels(d.analyser);

  d.expectScreen({"", " Program doesn\"t define the number of first channel", "The processing is over"});
  EXPECT_TRUE(st.exitRequested);
  EXPECT_EQ(st.firstChannel, 0);
  EXPECT_EQ(st.lastChannel, 9);  // kept from before
  EXPECT_EQ(st.deltaF, 125.0);
  EXPECT_FALSE(d.console.keyWaiting());
}

}  // namespace
}  // namespace ofdm
