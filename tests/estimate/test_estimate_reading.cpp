// What the blind estimate reads: the start of a recording, in every format,
// stopped after the samples the estimate uses; and how it numbers the
// carriers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "estimate/blind_estimate.h"
#include "input/sound_file_reader.h"
#include "tests/support/temp_dir.h"
#include "tools/report.h"
#include "tools/synth.h"

namespace ofdm {
namespace {

SynthResult recording(int rate, double useful, double prefix, int first, int last, bool halfGrid, double offset,
                      double seconds) {
  SynthOptions o;
  o.rate = rate;
  o.useful = useful;
  o.prefix = prefix;
  o.firstCarrier = first;
  o.lastCarrier = last;
  o.halfGrid = halfGrid;
  o.offset = offset;
  o.snrDb = 30.0;
  o.silence = 0;
  o.symbols = static_cast<int>(seconds * rate / (useful + prefix));
  return synthesize(o);
}

// An eighth of a second at the recording's rate.
long long eighthOfASecond(Real rate) { return std::llround(rate / 8.0); }

TEST(EstimateReading, ALimitStopsEveryFormatAfterItsFramesFromTheStart) {
  test::TempWorkDir dir;
  const SynthResult r = recording(8000, 144, 16, 10, 45, true, 0.0, 2.0);
  writeWav("pcm16.wav", 8000, r.samples);
  writeWaveFile("float-stereo.wav", 8000, r.samples, SampleFormat::Float32, 2);
  std::vector<std::uint8_t> noFmt = wavBytes(8000, r.samples);  // the 16-bit rules' own reading
  std::copy_n("LIST", 4, noFmt.begin() + 12);
  test::writeBytes("nofmt.wav", noFmt);
  writeTxt("rec.txt", 9600, r.samples);  // another rate: the limit is asked with the file's own
  for (const char* path : {"pcm16.wav", "float-stereo.wav", "nofmt.wav", "rec.txt"}) {
    SCOPED_TRACE(path);
    const WholeRecording whole = readWholeRecording(path);
    ASSERT_EQ(whole.error, "");
    ASSERT_GT(whole.samples.size(), 8000u);
    const WholeRecording start = readWholeRecording(path, eighthOfASecond);
    EXPECT_EQ(start.error, "");
    EXPECT_EQ(start.samplingFrequency, whole.samplingFrequency);
    const auto frames = static_cast<std::size_t>(eighthOfASecond(whole.samplingFrequency));
    EXPECT_EQ(start.samples, std::vector<Real>(whole.samples.begin(), whole.samples.begin() + frames));
    // A limit beyond the file leaves the whole file.
    EXPECT_EQ(readWholeRecording(path, [](Real) { return 1LL << 40; }).samples, whole.samples);
  }
}

TEST(EstimateReading, TheLimitIsSixtySecondsAndAtMostSixtySecondsAt48000Hz) {
  EXPECT_EQ(estimateSampleLimit(8000), 480'000);
  EXPECT_EQ(estimateSampleLimit(44100), 2'646'000);
  EXPECT_EQ(estimateSampleLimit(48000), kEstimateMaxSamples);
  EXPECT_EQ(estimateSampleLimit(192000), kEstimateMaxSamples);
  EXPECT_EQ(estimateSampleLimit(1e300), kEstimateMaxSamples);
  EXPECT_EQ(estimateSampleLimit(0), 0);
  EXPECT_EQ(estimateSampleLimit(-8000), 0);
  EXPECT_EQ(estimateSampleLimit(std::nan("")), 0);
}

// The estimate's carrier numbers against the analyser's channel numbers on
// either grid and a few rates; a frequency offset of a few percent of the
// spacing moves the grid offset off 0 or 0.5 to either side but leaves the
// numbers as the analyser's.
TEST(EstimateReading, CarrierNumbersAreTheAnalysersChannelNumbers) {
  test::TempWorkDir dir;
  const struct {
    int rate;
    double useful, prefix;
    int first, last;
    bool halfGrid;
    double offset;  // Hz
  } cases[] = {
      {8000, 160, 20, 20, 60, false, 0.0}, {8000, 144, 16, 10, 45, true, 0.0},   {11025, 256, 32, 12, 70, false, 0.0},
      {16000, 320, 40, 15, 55, true, 0.0}, {24000, 480, 60, 20, 55, false, 0.0}, {8000, 144, 16, 10, 45, true, 2.0},
      {8000, 144, 16, 10, 45, true, -2.0}, {8000, 160, 20, 20, 60, false, 3.0},  {8000, 160, 20, 20, 60, false, -3.0},
  };
  for (const auto& c : cases) {
    const SynthResult r = recording(c.rate, c.useful, c.prefix, c.first, c.last, c.halfGrid, c.offset, 8.0);
    const std::string path = "rate" + std::to_string(c.rate) + (c.halfGrid ? "half" : "full") + ".wav";
    SCOPED_TRACE(path + " offset " + std::to_string(c.offset));
    writeWav(path, c.rate, r.samples);
    const nlohmann::json a = analyseRecordingFile(path, {});
    ASSERT_FALSE(a.contains("error")) << a.dump();
    ASSERT_EQ(a.at("firstChannel"), c.first);  // the analyser itself is right here
    ASSERT_EQ(a.at("lastChannel"), c.last);
    const EstimateOutcome out = estimateOfdm(std::vector<double>(r.samples.begin(), r.samples.end()), c.rate);
    ASSERT_TRUE(out.estimate) << out.reason;
    const BlindEstimate& e = *out.estimate;
    EXPECT_EQ(e.firstCarrier, a.at("firstChannel").get<int>());
    EXPECT_EQ(e.lastCarrier, a.at("lastChannel").get<int>());
    EXPECT_GT(e.gridOffset, -0.25);
    EXPECT_LE(e.gridOffset, 0.75);
    EXPECT_NEAR(e.gridOffset, a.at("channelShift").get<double>() + c.offset / (c.rate / c.useful), 0.02);
  }
}

}  // namespace
}  // namespace ofdm
