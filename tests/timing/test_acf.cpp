// ACF measurement: the extended-precision bounds, the exact pause test, ties
// and signs of the extremum, and the stage's progress line, interruption and
// pause failure screen through the real console.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/dialogue.h"
#include "tests/timing/timing_signals.h"
#include "timing/acf.h"
#include "timing/acf_kernel.h"

namespace ofdm {
namespace {

constexpr auto kAlways = [](int) { return true; };

TEST(AcfBounds, RoundProductsWithDecimalConstantsInExtendedPrecision) {
  struct Case {
    Real rate;  // Hz
    int acfLength;
    int j0;
  };
  const Case cases[] = {
      {8000, 317, 32},
      {9600, 380, 38},
      {20000, 792, 80},
      {56000, 2200, 224},
      {60000, 2200, 240},
      // 8750 * 0.0396 is exactly 346.5 in extended precision (a half, to the
      // even 346); the double product is 346.50000000000006 and would give 347.
      {8750, 346, 35},
      // 12375 * 0.004 is just below 49.5 in extended precision; the double
      // product is exactly 49.5 and would give 50.
      {12375, 490, 49},
      {0, 0, 0},
      {12, 0, 0},
      {65535, 2200, 262},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(acfLengthFor(c.rate), c.acfLength);
    EXPECT_EQ(acfSearchStartFor(c.rate), c.j0);
  }
}

TEST(AcfBounds, OnlyRatesThatLeaveTheGradingRoomAreMeasured) {
  // Refused before measuring: rates that leave no lag beyond the 4 ms zone.
  // A low rate is measured; its extremum is judged afterwards (index 11 or
  // beyond).
  struct Case {
    Real rate;  // Hz
    AcfShortfall shortfall;
  };
  const Case cases[] = {
      {-8000, AcfShortfall::RateTooLow},    {0, AcfShortfall::RateTooLow},
      {100, AcfShortfall::None},            {2374.9, AcfShortfall::None},
      {kAcfLowestRate, AcfShortfall::None}, {8000, AcfShortfall::None},
      {549874.9, AcfShortfall::None},       {kAcfRateCeiling, AcfShortfall::RateTooHigh},
      {600000, AcfShortfall::RateTooHigh},  {1.7e38, AcfShortfall::RateTooHigh},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(acfRateShortfall(c.rate), c.shortfall);
    if (c.shortfall == AcfShortfall::None) {
      EXPECT_LT(acfSearchStartFor(c.rate), acfLengthFor(c.rate));
    }
  }
}

// Constant ones (period 1), or +1, -1, +1, ... (period 2).
OneBasedArray<Real, kSampleCount> pattern(int period) {
  OneBasedArray<Real, kSampleCount> s;
  for (int i = 1; i <= kSampleCount; ++i) s[i] = (period == 2 && i % 2 == 0) ? -1.0 : 1.0;
  return s;
}

TEST(Acf, EqualMagnitudesPassThePauseTestAndTheLowestIndexWins) {
  // A constant signal has the mean product 1 at every lag (sums of ones,
  // exact); an alternating one has (-1)^lag. Every magnitude equals work[1].
  struct Case {
    int period;
    Real rate;
    int index;  // expected acfExtremumIndex: j0 + 1
    Real extremum;
  };
  const Case cases[] = {
      {1, 8000, 33, 1.0},
      // j0 = 49 at 12375 Hz: index 50 is lag 49, odd, so negative. With the
      // double product j0 would be 50 and the extremum +1 at index 51.
      {2, 12375, 50, -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const auto samples = pattern(c.period);
    OneBasedArray<Real, kWorkSize> work;
    const AcfResult r = computeAcf(samples.span(), c.rate, work.span(), kAlways);
    ASSERT_TRUE(r.completed);
    EXPECT_FALSE(r.pauseTooLong);
    EXPECT_EQ(r.acfExtremumIndex, c.index);
    EXPECT_EQ(r.acfExtremum, c.extremum);
    EXPECT_EQ(work[1], 1.0);
    EXPECT_EQ(work[r.acfLength], c.period == 2 && r.acfLength % 2 == 0 ? -1.0 : 1.0);
    EXPECT_EQ(work[r.acfLength + 1], 0.0);
  }
}

TEST(Acf, PauseTestFailsOnTheSmallestExcessOverLagZero) {
  // Samples all 1 except the first, v: below 1, the mean product at lag 1
  // overtakes the mean square. Bisect v to the first stored excess.
  constexpr Real kRate = kAcfLowestRate;  // Hz: the fewest lags (94) of a usable rate
  auto measure = [&](Real v, OneBasedArray<Real, kWorkSize>& work) {
    auto samples = pattern(1);
    samples[1] = v;
    return computeAcf(samples.span(), kRate, work.span(), kAlways);
  };
  OneBasedArray<Real, kWorkSize> work;
  Real passes = 1.0, fails = 0.5;
  ASSERT_FALSE(measure(passes, work).pauseTooLong);
  ASSERT_TRUE(measure(fails, work).pauseTooLong);
  while (std::nextafter(fails, passes) != passes) {
    const Real mid = fails + (passes - fails) / 2;
    if (mid == fails || mid == passes) break;
    (measure(mid, work).pauseTooLong ? fails : passes) = mid;
  }
  const AcfResult r = measure(fails, work);
  EXPECT_TRUE(r.pauseTooLong);
  // A failed test leaves work as measured: lag 1 is one step above lag 0.
  EXPECT_EQ(work[2], std::nextafter(work[1], 2.0));
  EXPECT_EQ(r.acfExtremum, work[2]);
  EXPECT_FALSE(measure(passes, work).pauseTooLong);
}

// Console backend that keeps every complete progress line it was shown (row
// 4 once row 5 holds its hint), in order, without repeats.
class ProgressWatcher : public ScreenBackend {
 public:
  void update(const TextScreen& s) override { note(s); }
  void flush(const TextScreen& s) override { note(s); }
  std::vector<std::string> row4;
  std::string row5;

 private:
  void note(const TextScreen& s) {
    if (s.rowTrimmed(5).empty()) return;
    const std::string r4 = s.rowTrimmed(4);
    if (row4.empty() || row4.back() != r4) row4.push_back(r4);
    row5 = s.rowTrimmed(5);
  }
};

struct AcfDialogue {
  ScriptedKeys keys;
  Keyboard keyboard;
  ProgressWatcher watcher;
  Console console{keyboard, &watcher, nullptr};
  GraphicsSurface graphics{nullptr};
  ListingFile listing;
  std::unique_ptr<AnalysisState> state = std::make_unique<AnalysisState>();
  Analyser analyser{*state, console, graphics, listing};
  AcfDialogue() { keyboard.addSource(&keys); }
};

constexpr const char* kInterruptHint = "You may interrupt process for exit by pressing any key";

TEST(MeasureAcfStage, CountsEveryLagRightAlignedAndStoresTheAcf) {
  AcfDialogue d;
  const auto rec = test::timingRecording({8000, 160, 20, false, 55});
  d.state->samples = rec.samples;
  d.state->samplingFrequency = 8000;
  d.state->exitRequested = true;  // a completed measurement clears it
  d.state->acfExtremumIndex = 999;
  d.keys.afterPolls(1000).key('k');  // only after the stage
  measureAcf(d.analyser);

  EXPECT_FALSE(d.state->exitRequested);
  ASSERT_EQ(d.watcher.row4.size(), 317u);
  EXPECT_EQ(d.watcher.row4.front(), " Correlation analysis is processing, k=    1 of   317");
  EXPECT_EQ(d.watcher.row4.back(), " Correlation analysis is processing, k=  317 of   317");
  EXPECT_EQ(d.watcher.row5, kInterruptHint);
  // The screen is cleared at the end.
  for (int r = 1; r <= TextScreen::kRows; ++r) EXPECT_EQ(d.console.screen().rowTrimmed(r), "");
  EXPECT_EQ(d.state->acfLength, 317);
  EXPECT_EQ(d.state->acfExtremumIndex, 161);
  EXPECT_EQ(d.state->work[1], 1.0);
  EXPECT_EQ(d.state->work[161], d.state->acfExtremum);
  EXPECT_GT(d.state->acfExtremum, 0.05);
}

TEST(MeasureAcfStage, KeyInterruptsAfterTheCurrentLagAndStaysUnread) {
  test::ScriptedDialogue d;
  d.state->samples = pattern(1);
  d.state->samplingFrequency = 8000;
  // The keyboard asks the script on its 1st, 17th, 33rd ... poll; the key
  // comes with the fourth of those asks, at the poll after lag 49.
  d.keys.afterPolls(3).key('q');
  measureAcf(d.analyser);

  EXPECT_TRUE(d.state->exitRequested);
  EXPECT_EQ(d.row(2), "  All is ready for ACF measuring. Let us go...");
  EXPECT_EQ(d.row(4),
            " Correlation analysis is processing, k=   " + std::to_string(1 + 3 * Keyboard::kPollEvery) + " of   317");
  EXPECT_EQ(d.row(5), kInterruptHint);
  ASSERT_TRUE(d.console.keyWaiting());
  EXPECT_EQ(d.console.readKey(), 'q');
}

TEST(MeasureAcfStage, TooLongPauseWaitsForAKeyAndLeavesItUnread) {
  test::ScriptedDialogue d;
  d.state->samples = pattern(1);
  d.state->samples[1] = 0.5;  // lag 1 then exceeds lag 0
  d.state->samplingFrequency = 8000;
  d.keys.afterPolls(1000).key('z');
  measureAcf(d.analyser);

  EXPECT_TRUE(d.state->exitRequested);
  d.expectScreen({"Too long pause in input file. You must delete it by yourself", "Press any key for exit"});
  ASSERT_TRUE(d.console.keyWaiting());
  EXPECT_EQ(d.console.readKey(), 'z');
}

TEST(MeasureAcfStage, AnExtremumThatCannotBeMeasuredEndsTheRunWithItsReason) {
  // Before: at 100 Hz lag 0 itself became the extremum (index 1), and a
  // burst shorter than 4 ms left index 0; both went on to the grading.
  OneBasedArray<Real, kSampleCount> burst;
  for (int i = 1; i <= 20; ++i) burst[i] = 1000 * std::sin(0.5 * i);
  struct Case {
    const char* name;
    Real rate;  // Hz
    OneBasedArray<Real, kSampleCount> samples;
    const char* message;
  };
  const Case cases[] = {
      {"100 Hz", 100, test::timingRecording({8000, 160, 20, false, 55}).samples,
       "Too low sampling frequency for ACF measuring: 2375 Hz or more is needed"},
      {"600 kHz", 600000, test::timingRecording({8000, 160, 20, false, 55}).samples,
       "Too high sampling frequency for ACF measuring: below 549875 Hz is needed"},
      {"a burst of 2.5 ms, then zeros", 8000, burst, "The ACF is 0 beyond 4 ms: the boad long can not be measured"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedDialogue d;
    d.state->samples = c.samples;
    d.state->samplingFrequency = c.rate;
    d.state->acfExtremumIndex = 161;  // from an earlier pass: must not survive
    d.keys.afterPolls(d.kNever).key('z');
    measureAcf(d.analyser);

    EXPECT_TRUE(d.state->exitRequested);
    d.expectScreen({c.message, "Press any key for exit"});
    EXPECT_LT(d.state->acfExtremumIndex, kAcfFirstUsableIndex);
    ASSERT_TRUE(d.console.keyWaiting());
    EXPECT_EQ(d.console.readKey(), 'z');
  }
}

}  // namespace
}  // namespace ofdm
