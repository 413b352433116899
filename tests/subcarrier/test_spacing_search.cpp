// The subcarrier spacing search: its range, the trial walk and the choice of
// the best spacing on constructed and synthesized recordings, and the stage
// through the real console with scripted keys.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/runtime_error.h"
#include "subcarrier/spacing_search.h"
#include "subcarrier/spacing_search_kernel.h"
#include "tests/support/dialogue.h"
#include "tools/synth.h"

namespace ofdm {
namespace {

constexpr Real kFs = 8000;  // Hz

TEST(SpacingRange, BoundsInHundredthsAndTheWideningOfANarrowRange) {
  const SpacingRange r = spacingSearchRange(kFs, 64);
  EXPECT_EQ(r.lower, 122.61);
  EXPECT_EQ(r.upper, 126.48);

  // 8000 / 501.25 and 8000 / 499.25 give 15.96 and 16.02: 0.06 Hz apart.
  const SpacingRange narrow = spacingSearchRange(kFs, 500);
  EXPECT_EQ(narrow.lower, 15.96);
  EXPECT_EQ(narrow.upper, static_cast<Real>(static_cast<Ext>(narrow.lower) + 0.1L));
}

struct Walk {
  std::vector<Real> trials;
  SpacingSearchResult result;
  OneBasedArray<Real, kWorkSize> work;
};

Walk walk(const OneBasedArray<Real, kSampleCount>& samples, const ToneParams& tone, const SpacingRange& range,
          long stopAtTrial = -1) {
  Walk w;
  w.result = searchSpacing(samples.span(), tone, true, range, w.work.span(), [&](Real trial) {
    if (static_cast<long>(w.trials.size()) == stopAtTrial) return false;
    w.trials.push_back(trial);
    return true;
  });
  return w;
}

ToneParams toneOfChannel(int channel) {
  ToneParams p;
  p.samplingFrequency = kFs;
  p.baudLength = 80;
  p.acfLag = 64;
  p.firstBaudEdge = 1;
  p.channelNumber = channel;
  return p;
}

// Irregular and loud: raw symbol sums whose magnitudes scatter far more
// than 100000.
OneBasedArray<Real, kSampleCount> loudRecording() {
  OneBasedArray<Real, kSampleCount> loud;
  for (int i = 1; i <= kSampleCount; ++i) loud[i] = 1e8 * std::sin(0.7 * i + 0.013 * i * i);
  return loud;
}

TEST(SpacingSearch, TrialsStepByAHundredthFromLStrictlyBelowH) {
  const OneBasedArray<Real, kSampleCount> silent;
  const SpacingRange range = spacingSearchRange(kFs, 64);
  const Walk w = walk(silent, toneOfChannel(10), range);
  ASSERT_TRUE(w.result.completed);
  ASSERT_EQ(w.trials.size(), 387u);  // 122.61 .. 126.47
  // Each trial is the stored previous one plus 0.01, summed in extended
  // precision; the rounding piles up, so L + i / 100 would differ.
  Real expected = range.lower;
  int differFromRecomputed = 0;
  for (std::size_t i = 0; i < w.trials.size(); ++i) {
    ASSERT_EQ(w.trials[i], expected) << i;
    if (expected != static_cast<Real>(static_cast<Ext>(range.lower) + 0.01L * i)) ++differFromRecomputed;
    expected = static_cast<Real>(static_cast<Ext>(expected) + 0.01L);
  }
  EXPECT_GT(differFromRecomputed, 0);
  EXPECT_EQ(w.result.symbolCount, 7850 / 80 - 2);
}

TEST(SpacingSearch, AnAccumulatedTrialJustBelowHIsTried) {
  // 8000 / 511.25 and 8000 / 509.25 give 15.65 and 15.71, widened to 15.75.
  // Ten additions of 0.01 leave the trial a trace below 15.75, so an
  // eleventh trial runs there; L + 10 x 0.01 would be 15.75 itself and stop.
  const SpacingRange range = spacingSearchRange(kFs, 510);
  ASSERT_EQ(range.lower, 15.65);
  ASSERT_EQ(range.upper, 15.75);
  ToneParams tone = toneOfChannel(10);
  tone.acfLag = 510;
  tone.baudLength = 600;
  const OneBasedArray<Real, kSampleCount> silent;
  const Walk w = walk(silent, tone, range);
  ASSERT_TRUE(w.result.completed);
  ASSERT_EQ(w.trials.size(), 11u);
  EXPECT_LT(w.trials.back(), range.upper);
  EXPECT_NEAR(w.trials.back(), range.upper, 1e-12);
}

TEST(SpacingSearch, EqualScoresAndScoresAboveTheStartKeepL) {
  const SpacingRange range = spacingSearchRange(kFs, 64);
  // Silence: every trial scores 0, the first one wins and keeps winning.
  const OneBasedArray<Real, kSampleCount> silent;
  EXPECT_EQ(walk(silent, toneOfChannel(10), range).result.deltaF, range.lower);

  // A loud recording: no trial ever scores below the start.
  const Walk w = walk(loudRecording(), toneOfChannel(10), range);
  ASSERT_TRUE(w.result.trialScored);
  EXPECT_GT(w.result.last.diagramScatter, kSpacingStartScore);
  EXPECT_EQ(w.result.deltaF, range.lower);
}

TEST(SpacingSearch, StopLeavesTheSpacingUnderTrialAndAClearedWork) {
  const Walk w = walk(loudRecording(), toneOfChannel(10), spacingSearchRange(kFs, 64), 3);
  EXPECT_FALSE(w.result.completed);
  EXPECT_EQ(w.result.deltaF, nextTrialSpacing(w.trials.back()));
  EXPECT_TRUE(w.result.trialScored);  // the verdict of trial 3 stays
  for (Real v : w.work) ASSERT_EQ(v, 0);
}

TEST(SpacingSearch, FindsAFractionalUsefulLengthCloserThanTheWholeSampleLag) {
  // Useful length 64.2 samples, symbol 80: the true spacing is 124.61 Hz,
  // while the lag of 64 samples makes it 125 Hz.
  SynthOptions o;
  o.rate = static_cast<int>(kFs);
  o.useful = 64.2;
  o.prefix = 15.8;
  o.firstCarrier = 8;
  o.lastCarrier = 20;
  o.seed = 3;
  const SynthResult synth = synthesize(o);
  ASSERT_GE(synth.samples.size(), static_cast<std::size_t>(kSampleCount));
  OneBasedArray<Real, kSampleCount> samples;
  for (int i = 1; i <= kSampleCount; ++i) samples[i] = synth.samples[static_cast<std::size_t>(i - 1)];

  const Real truth = synth.truth.spacing;
  const Real fromLag = kFs / 64;
  for (int channel : {9, 19}) {
    SCOPED_TRACE(channel);
    const Walk w = walk(samples, toneOfChannel(channel), spacingSearchRange(kFs, 64));
    ASSERT_TRUE(w.result.completed);
    EXPECT_LT(std::fabs(w.result.deltaF - truth), std::fabs(fromLag - truth));
    EXPECT_NEAR(w.result.deltaF, truth, 0.05);
  }
}

// A recording of silence with long symbols: 40 trials from 39.75 Hz, so the
// dialogue runs in no time.
struct SearchDialogue : test::ScriptedDialogue {
  SearchDialogue() {
    state->samplingFrequency = kFs;
    state->acfLag = 200;
    state->baudLength = 240;
    state->firstBaudEdge = 1;
    state->firstChannel = 3;
    state->lastChannel = 17;
    state->channelNumber = 5;
    state->deltaF = 16;
    state->dpskMode = true;
  }
};

const std::vector<std::string> kPromptScreen = {"",
                                                "",
                                                "",
                                                " You must choise the channel number for correct",
                                                "the frequency shift between subcarrier.",
                                                "The old channel number was   5 put the new number",
                                                "     it must be the number from range   3... 17"};

TEST(SearchDeltaF, ChannelPromptRefusesOutsideTheRangeAndTakesBothBounds) {
  struct Case {
    const char* typed;
    int channel;
  };
  const Case cases[] = {{"3\r", 3}, {"17\r", 17}, {"2\r18\rnine\r9\r", 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    SearchDialogue t;
    t.keys.type(c.typed);
    t.answer("c");  // after the search, not during it
    searchDeltaF(t.analyser);
    EXPECT_FALSE(t.state->exitRequested);
    EXPECT_EQ(t.state->channelNumber, c.channel);
  }

  SearchDialogue t;
  t.keys.type("18\r");
  EXPECT_THROW(searchDeltaF(t.analyser), RuntimeError);  // no keys left at the repeated prompt
  t.expectScreen(kPromptScreen);
  EXPECT_EQ(t.state->channelNumber, 5);
}

TEST(SearchDeltaF, ResultScreenAndTheExitKey) {
  for (const char* key : {"q", "Q", "c"}) {
    SCOPED_TRACE(key);
    SearchDialogue t;
    t.state->exitRequested = true;  // set by nothing before: the answer decides
    t.keys.type("9\r");
    t.answer(key);
    searchDeltaF(t.analyser);
    t.expectScreen({"", " Program supposes the correct frequency difference value is  39.750 Hz",
                    "Press \"Q\" for exit or any other key for continue"});
    EXPECT_EQ(t.state->deltaF, 39.75);
    EXPECT_EQ(t.state->exitRequested, key[0] != 'c');
    EXPECT_EQ(t.state->symbolCount, 7850 / 240 - 2);
  }
}

TEST(SearchDeltaF, KeyDuringTheTrialsEndsWithTheSpacingUnderTrial) {
  SearchDialogue t;
  t.keys.type("9\r").afterPolls(1).type("x");
  searchDeltaF(t.analyser);
  EXPECT_TRUE(t.state->exitRequested);
  // keyWaiting asks the script on its 1st, 17th, ... call, once per trial:
  // the second ask, in the 17th trial, brings the key.
  t.expectScreen({"", "", " Now testing deltaF= 39.910. Max testing deltaF= 40.150",
                  "You may interrupt process for exit by pressing any key"});
  EXPECT_NEAR(t.state->deltaF, 39.91, 1e-9);
  EXPECT_TRUE(t.console.keyWaiting());  // left for the program end
}

}  // namespace
}  // namespace ofdm
