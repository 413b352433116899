// The sinc resampler on constructed recordings, and the sampling frequency
// change through the real console with scripted keys: the prompt, the
// heading, the restore from Memory.txt and the work file tempo.txt.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/number_format.h"
#include "core/runtime_error.h"
#include "input/work_file.h"
#include "subcarrier/sampling_change.h"
#include "subcarrier/sampling_change_kernel.h"
#include "tests/support/dialogue.h"
#include "tests/support/temp_dir.h"

namespace ofdm {
namespace {

constexpr int kS0 = 5;      // samples: first edge of the fixtures
constexpr int kL = 80;      // samples: symbol length
constexpr int kP = 64;      // samples: useful length
constexpr Real kFs = 8000;  // Hz
constexpr Ext kTwoPi = 6.283185307179586L;

// A value as it comes back from a listing file: 15 significant digits.
Real throughFile(Real v) {
  const std::string text = formatScientific23(v);
  return static_cast<Real>(*parseRealToken(std::string_view(text).substr(text[0] == ' ' ? 1 : 0)));
}

// A recording with distinct, irregular values (so a shifted or repeated copy
// cannot pass for the original).
OneBasedArray<Real, kSampleCount> irregularRecording() {
  OneBasedArray<Real, kSampleCount> s;
  for (int i = 1; i <= kSampleCount; ++i) s[i] = 1000.0 * std::sin(0.37 * i) + 13.0 * std::cos(0.011 * i * i);
  return s;
}

struct Resampled {
  std::vector<Real> emitted;
  ResamplingResult result;
};

Resampled resample(const OneBasedArray<Real, kSampleCount>& s, Real from, int to, ResamplingSegments seg) {
  Resampled out;
  out.result = resampleRecording(
      s.span(), from, to, seg, [&out](Ext v) { out.emitted.push_back(static_cast<Real>(v)); },
      [](int) { return true; });
  return out;
}

TEST(Resampler, EqualRateGivesTheRecordingFromTheFirstEdgeOnRepeated) {
  const auto s = irregularRecording();
  const Resampled r = resample(s, kFs, static_cast<int>(kFs), {kS0, kL, kP});
  ASSERT_TRUE(r.result.completed);
  // x runs over S0 .. 7849: the last sample is not reached.
  ASSERT_EQ(r.result.count, kSampleCount - kS0);
  ASSERT_EQ(r.emitted.size(), static_cast<std::size_t>(r.result.count));

  std::array<Real, kSampleCount> filled{};
  fillByRepetition(r.emitted, filled);
  const int m = kSampleCount - kS0;
  for (int i = 1; i <= kSampleCount; ++i) {
    const int source = kS0 + (i - 1) % m;  // 1-based index in the old recording
    ASSERT_NEAR(filled[static_cast<std::size_t>(i - 1)], s[source], 1e-9) << "new sample " << i;
  }
}

TEST(Resampler, ATonePeriodicInTheUsefulLengthIsReproducedAtTheNewInstants) {
  // 4 cycles in P samples: the continuation by one period is exact, so only
  // the truncation of the sinc sums is left as error.
  constexpr Ext kCyclesPerSample = 4.0L / kP;
  OneBasedArray<Real, kSampleCount> s;
  for (int i = 1; i <= kSampleCount; ++i) s[i] = static_cast<Real>(1000 * std::cos(kTwoPi * kCyclesPerSample * i));
  constexpr int kNewRate = 9600;  // Hz
  const Resampled r = resample(s, kFs, kNewRate, {kS0, kL, kP});
  ASSERT_TRUE(r.result.completed);
  const Ext step = static_cast<Ext>(kFs) / kNewRate;
  Ext worst = 0;
  for (std::size_t n = 0; n < r.emitted.size(); ++n) {
    const Ext x = kS0 + static_cast<Ext>(n) * step;
    worst = std::max(worst, std::fabs(r.emitted[n] - 1000 * std::cos(kTwoPi * kCyclesPerSample * x)));
  }
  EXPECT_LT(worst, 20.0L);  // of an amplitude of 1000
}

TEST(Resampler, CountOfNewSamplesAndTheRepetitionThatFillsTheRecording) {
  const auto s = irregularRecording();
  struct Case {
    int to;           // Hz
    long long count;  // m
  };
  const Case cases[] = {
      // 7845 old sample steps are 9414 new ones exactly: the position summed
      // in 80 bits reaches 7850 there (9414 samples); summed in 64 bits it
      // stays just below and one sample more is made.
      {9600, 9414},
      {6000, 5884},
      {20000, 19613},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    const Resampled r = resample(s, kFs, c.to, {kS0, kL, kP});
    ASSERT_TRUE(r.result.completed);
    EXPECT_EQ(r.result.count, c.count);
    EXPECT_EQ(r.emitted[0], s[kS0]);  // the first new sample is the first edge itself

    std::array<Real, kSampleCount> filled{};
    fillByRepetition(r.emitted, filled);
    const std::size_t m = r.emitted.size();
    for (std::size_t i = 0; i < filled.size(); ++i) {
      ASSERT_EQ(filled[i], r.emitted[i % m]) << i;  // a higher rate keeps the first 7850
    }
  }
}

TEST(Resampler, DegenerateSegmentsAndRatesStillEnd) {
  const auto s = irregularRecording();
  struct Case {
    const char* what;
    Real from;
    ResamplingSegments seg;
    long long count;
  };
  const Case cases[] = {
      {"no segment length: segments of the useful length", kFs, {kS0, 0, kP}, kSampleCount - kS0},
      {"negative segment length", kFs, {kS0, -5, kP}, kSampleCount - kS0},
      {"no period: no continuation", kFs, {kS0, kL, -3}, kSampleCount - kS0},
      // One segment of 7850 samples; a step of 125 samples keeps it short.
      {"neither: the whole recording is one segment", 125 * kFs, {kS0, 0, 0}, 63},
      {"first edge beyond the recording", kFs, {9000, kL, kP}, 1},
      {"listed frequency 0", 0, {kS0, kL, kP}, 1},
      {"listed frequency not a number", std::nan(""), {kS0, kL, kP}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Resampled r = resample(s, c.from, static_cast<int>(kFs), c.seg);
    EXPECT_TRUE(r.result.completed);
    EXPECT_EQ(r.result.count, c.count);
  }
}

TEST(Resampler, ContinuationOnePeriodEarlierNeverReadsTheLastSample) {
  // Only sample 7850 is non-zero; in the last segment the first P samples
  // reach it, but that sum stops at 7849 while the other sums read it.
  OneBasedArray<Real, kSampleCount> s;
  s[kSampleCount] = 1;
  const long long start = kSampleCount - kP + 1;
  const Ext x = 7849.25L;
  const Ext got = interpolatedSample(s.span(), x, 7849, start, kSampleCount, kP);
  const Ext expected = sinc(kSampleCount - x) + sinc(kSampleCount - x + kP);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(sinc(0), 1);
}

// Places where the fast sums must leave their common path: far samples whose
// distance from a small x is not exact, and x within a few ulps of a whole
// sample (the neighbour's sinc argument all but 0). The literal value lies
// within the bound, the bound stays far below the written digits, and the
// written line is the literal one.
TEST(Resampler, FastSampleKeepsItsBoundWhereTheSharedSineIsLeft) {
  const auto s = irregularRecording();
  struct Case {
    const char* what;
    Ext x;
    long long k, start, end;
    int period;
  };
  const Case cases[] = {
      {"small x, far samples", 1.3L, 1, 1, 3000, 2500},
      {"just below a whole sample", 4000 - 0x1p-50L, 3999, 3950, 4030, 64},
      {"just above a whole sample", 4000 + 0x1p-50L, 4000, 3950, 4030, 64},
      {"on a whole sample", 4000, 4000, 3950, 4030, 64},
      {"last segment, continuation cut at 7849", 7849.25L, 7849, 7787, kSampleCount, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Ext literal = interpolatedSample(s.span(), c.x, c.k, c.start, c.end, c.period);
    const FastSample fast = interpolatedSampleWithBound(s.span(), c.x, c.k, c.start, c.end, c.period);
    EXPECT_LE(std::fabs(fast.value - literal), fast.bound);
    EXPECT_LT(fast.bound, 1e-15L * (1 + std::fabs(literal)));
    EXPECT_EQ(formatScientific23(resampledSample(s.span(), c.x, c.k, c.start, c.end, c.period)),
              formatScientific23(literal));
  }
}

TEST(Resampler, SegmentValuesComeFromTheFirstReliableDecision) {
  struct Case {
    const char* what;
    int initialL, initialS0, initialP;
    int baud, edge, lag;
    ResamplingSegments want;
  };
  const Case cases[] = {
      {"initial values win", 80, 7, 64, 90, 3, 70, {7, 80, 64}},
      {"first edge 0 starts at sample 1", 80, 0, 64, 90, 3, 70, {1, 80, 64}},
      {"no reliable decision: the current values", 0, 0, 0, 90, 3, 70, {3, 90, 70}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ResamplingSegments g = resamplingSegments(c.initialL, c.initialS0, c.initialP, c.baud, c.edge, c.lag);
    EXPECT_EQ(g.firstSample, c.want.firstSample);
    EXPECT_EQ(g.segmentLength, c.want.segmentLength);
    EXPECT_EQ(g.period, c.want.period);
  }
}

TEST(TempoFile, ReplacesAPlantedLinkAndLeavesNothingBehind) {
  test::TempWorkDir dir;
  std::ofstream("victim.txt") << "keep";
  std::filesystem::create_symlink("victim.txt", kTempoFileName);
  {
    TempoFile tempo;
    tempo.create();
    tempo.writeValue(8000);
    tempo.writeValue(-0.5L);
    tempo.writeValue(1.0L / 3);
    EXPECT_FALSE(std::filesystem::is_symlink(kTempoFileName));
    const std::vector<Real> back = tempo.readBack();  // closes it: every line is on disk
    EXPECT_EQ(back, (std::vector<Real>{8000, -0.5, throughFile(1.0 / 3)}));
    EXPECT_NE(back[2], 1.0 / 3);  // 15 digits, not the value written
    const std::vector<std::uint8_t> bytes = test::readBytes(kTempoFileName);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              " 8.00000000000000E+0003\r\n-5.00000000000000E-0001\r\n 3.33333333333333E-0001\r\n");
  }  // the destructor deletes the file
  EXPECT_FALSE(std::filesystem::exists(kTempoFileName));
  const std::vector<std::uint8_t> victim = test::readBytes("victim.txt");
  EXPECT_EQ(std::string(victim.begin(), victim.end()), "keep");
}

// A listed recording in a fresh working directory, ready for the stage.
struct SamplingDialogue {
  test::TempWorkDir dir;  // first: removed last, after the files of the run
  test::ScriptedDialogue t;
  AnalysisState& s = *t.state;
  OneBasedArray<Real, kSampleCount> listed;  // what Memory.txt gives back

  SamplingDialogue() {
    s.samples = irregularRecording();
    s.samplingFrequency = kFs;
    s.acfLag = 60;  // differs from the initial value, which must come back
    s.baudLength = kL;
    s.firstBaudEdge = 3;
    s.initialBaudLength = kL;
    s.initialFirstBaudEdge = kS0;
    s.initialAcfLag = kP;
    t.listing.write(s.samplingFrequency, s.samples.span());
    // The listing keeps 15 significant digits.
    for (int i = 1; i <= kSampleCount; ++i) listed[i] = throughFile(s.samples[i]);
    s.samples.fill(0);  // the stage must take the recording from the listing
    s.acfLag = 64;
  }
  bool tempoLeft() const { return std::filesystem::exists(kTempoFileName); }
};

std::vector<std::string> promptScreen() {
  return {"",
          " Now the sampling frequency will be change",
          "",
          "The old sampling frequency was   8000.00 Hz",
          "    You must choice the new sampling frequency.",
          "With choicing please take into account:",
          "   the frequency difference between subcarrier is near 125.000 Hz,",
          "   the Boad rate is near 100.000 Boad,",
          "   the error of this values is about  0.78 %",
          "Put the new sampling frequency value",
          "    it must be integer from interval 6000 - 20000 Hz"};
}

TEST(SamplingChange, PromptRefusesFractionsAndValuesOutsideTheInterval) {
  struct Case {
    const char* typed;
    int accepted;  // Hz
  };
  const Case cases[] = {
      {"6000\r", 6000},
      {"20000\r", 20000},
      {"6000.5\r20001\r5999\rfast\r8000.0\r", 8000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    SamplingDialogue d;
    d.t.keys.type(c.typed);
    changeSamplingFrequency(d.t.analyser);
    EXPECT_FALSE(d.s.exitRequested);
    EXPECT_EQ(d.s.samplingFrequency, c.accepted);
    EXPECT_EQ(d.t.row(4), "    new sampling frequency will be " + formatInt(c.accepted, 5) + " Hz");
    EXPECT_FALSE(d.tempoLeft());
  }
}

TEST(SamplingChange, RefusedEntryShowsThePromptAgain) {
  SamplingDialogue d;
  d.t.keys.type("6000.5\r");
  EXPECT_THROW(changeSamplingFrequency(d.t.analyser), RuntimeError);  // no keys left at the second prompt
  d.t.expectScreen(promptScreen());
  EXPECT_EQ(d.s.samplingIteration, 0);
  EXPECT_FALSE(d.tempoLeft());
}

TEST(SamplingChange, EqualRateResamplesToTheListedRecordingFromTheFirstEdge) {
  SamplingDialogue d;
  d.s.samplingIteration = 2;
  d.t.keys.type("8000\r");
  changeSamplingFrequency(d.t.analyser);
  d.t.expectScreen({"", " This is the  3-th sampl frequency iteration", "    old frequency was    8000.0 Hz",
                    "    new sampling frequency will be  8000 Hz", "", " processing, k= 7849 from 7850",
                    "You may interrupt process for exit by pressing any key"});
  EXPECT_EQ(d.s.samplingIteration, 3);
  EXPECT_EQ(d.s.acfLag, kP);
  EXPECT_EQ(d.s.baudLength, kL);  // left for the next analysis pass
  EXPECT_FALSE(d.s.exitRequested);
  EXPECT_FALSE(d.tempoLeft());
  const int m = kSampleCount - kS0;
  for (int i = 1; i <= kSampleCount; ++i) {
    const Real want = d.listed[kS0 + (i - 1) % m];
    // Through tempo.txt: 15 significant digits.
    ASSERT_NEAR(d.s.samples[i], want, 1e-9 + 1e-14 * std::fabs(want)) << i;
    ASSERT_EQ(d.s.samples[i], throughFile(d.s.samples[i])) << i;
  }
}

TEST(SamplingChange, HeadingCountsTheChangesWithTheirSuffix) {
  struct Case {
    int before;  // changes made so far
    const char* heading;
  };
  // Only the first and the second change get their own suffix; 21 and 22
  // are no English ordinals here.
  const Case cases[] = {
      {0, " This is the  1-st sampl frequency iteration"},  {1, " This is the  2-d sampl frequency iteration"},
      {2, " This is the  3-th sampl frequency iteration"},  {10, " This is the 11-th sampl frequency iteration"},
      {20, " This is the 21-th sampl frequency iteration"}, {21, " This is the 22-th sampl frequency iteration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    SamplingDialogue d;
    d.s.samplingIteration = c.before;
    d.t.keys.type("8000\rx");  // the key typed ahead stops the resampling at once
    changeSamplingFrequency(d.t.analyser);
    EXPECT_TRUE(d.s.exitRequested);
    EXPECT_EQ(d.s.samplingIteration, c.before + 1);
    EXPECT_EQ(d.t.row(2), c.heading);
  }
}

TEST(SamplingChange, KeyDuringResamplingLeavesTheListedRecording) {
  SamplingDialogue d;
  d.s.samplingFrequency = 7999;  // Memory.txt says 8000, and it is re-read
  d.t.keys.type("9600\r").afterPolls(3).type("x");
  changeSamplingFrequency(d.t.analyser);
  EXPECT_TRUE(d.s.exitRequested);
  EXPECT_EQ(d.s.samplingIteration, 1);
  EXPECT_EQ(d.t.row(2), " This is the  1-st sampl frequency iteration");
  EXPECT_EQ(d.s.samplingFrequency, kFs);
  EXPECT_EQ(d.s.acfLag, kP);
  EXPECT_TRUE(d.t.console.keyWaiting());  // the key is left for the program end
  for (int i = 1; i <= kSampleCount; ++i) ASSERT_EQ(d.s.samples[i], d.listed[i]) << i;
  EXPECT_FALSE(d.tempoLeft());
}

// Swaps tempo.txt for a file of its own once the progress line is up: what
// is read back would not be the file written.
class SpoilingBackend : public ScreenBackend {
 public:
  void update(const TextScreen& screen) override {
    if (spoiled_ || screen.rowTrimmed(6).find("processing") == std::string::npos) return;
    std::filesystem::remove(kTempoFileName);
    std::ofstream(kTempoFileName) << "no number\r\n";
    spoiled_ = true;
  }
  void flush(const TextScreen&) override {}

 private:
  bool spoiled_ = false;
};

TEST(SamplingChange, RuntimeErrorLeavesNoWorkFile) {
  test::TempWorkDir dir;
  test::ScriptedDialogue t;
  SpoilingBackend backend;
  Console console(t.keyboard, &backend, nullptr);
  Analyser a{*t.state, console, t.graphics, t.listing};
  TempoFile tempo;  // the run's own work file, as the program hands it over
  a.tempo = &tempo;
  t.state->samples = irregularRecording();
  t.state->samplingFrequency = kFs;
  t.state->acfLag = kP;
  t.state->baudLength = kL;
  t.state->initialBaudLength = kL;
  t.state->initialAcfLag = kP;
  t.listing.write(kFs, t.state->samples.span());
  t.keys.type("12000\r");
  try {
    changeSamplingFrequency(a);
    ADD_FAILURE() << "no RuntimeError";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.code(), error_code::kFileNotFound);
  }
  EXPECT_FALSE(tempo.created());
  // The file put in its place is not the run's: left as it is.
  const std::vector<std::uint8_t> left = test::readBytes(kTempoFileName);
  EXPECT_EQ(std::string(left.begin(), left.end()), "no number\r\n");
}

}  // namespace
}  // namespace ofdm
