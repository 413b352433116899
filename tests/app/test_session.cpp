// Whole sessions through the real stage sequence with a scripted keyboard:
// keys in, screens and exit code out, and no work file left behind.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "app/program.h"
#include "tests/support/dialogue.h"
#include "tests/support/failing_presenter.h"
#include "tests/support/recordings.h"
#include "tests/support/temp_dir.h"

namespace ofdm {
namespace {

int run(test::ScriptedDialogue& d) { return runSession(d.analyser); }

TEST(Session, DeclinedAtTheIntroduction) {
  test::TempWorkDir dir;
  test::ScriptedDialogue d;
  d.keys.type("n");
  EXPECT_EQ(run(d), 0);
  EXPECT_EQ(d.row(2), " The analysis of OFDM record is processing");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Session, MissingRecordingEndsOrderly) {
  test::TempWorkDir dir;
  test::ScriptedDialogue d;
  d.keys.type("Y ");
  EXPECT_EQ(run(d), 0);
  EXPECT_EQ(d.row(1), "Input file oppening error, verify the file preparing, please");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Session, ClosedInputWhileAQuestionWaitsIsAReadError) {
  struct Case {
    const char* name;
    bool recording;
    const char* keys;
  };
  const Case cases[] = {
      {"at the introduction", false, ""},
      {"at the ACF plot", true, "Y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempWorkDir dir;
    if (c.recording) test::writeWaveRecording(test::demoLikeRecording(5, 30, 0));
    test::ScriptedDialogue d;
    d.keys.type(c.keys);
    EXPECT_EQ(run(d), 100);
    bool reported = false;
    for (int r = 1; r <= 25; ++r) reported |= d.row(r) == "Runtime error 100";
    EXPECT_TRUE(reported);
    EXPECT_FALSE(std::filesystem::exists("Memory.txt"));
    EXPECT_FALSE(d.graphics.active());
  }
}

TEST(Session, RecordingIsAnalysedAndTheWorkFileRemoved) {
  test::TempWorkDir dir;
  test::writeWaveRecording(test::demoLikeRecording(5, 30, 0));
  const auto before = test::readBytes("DATAOFDM.WAV");
  test::ScriptedDialogue d;
  // Y at the introduction, ENTER at the plot, then E at the report.
  d.answer("Y\re");
  EXPECT_EQ(run(d), 0);
  EXPECT_EQ(d.state->acfLag, 144) << d.dump();
  EXPECT_EQ(d.state->baudLength, 160);
  EXPECT_EQ(d.row(10), "  Boad long=  160 samples or  20.000 msec");
  EXPECT_FALSE(std::filesystem::exists("Memory.txt"));
  EXPECT_EQ(test::readBytes("DATAOFDM.WAV"), before);
}

TEST(Session, RecordingOfEqualSamplesEndsAsOnePause) {
  test::TempWorkDir dir;
  std::string text = "8000\n";
  for (int i = 0; i < kSampleCount; ++i) text += "-17\n";
  test::writeBytes("DATAOFDM.TXT", std::vector<std::uint8_t>(text.begin(), text.end()));
  test::ScriptedDialogue d;
  d.answer("Yx");
  EXPECT_EQ(run(d), 0);
  d.expectScreen({"Too long pause in input file. You must delete it by yourself", "Press any key for exit"});
  EXPECT_FALSE(std::filesystem::exists("Memory.txt"));
}

TEST(Session, MeasurementThatCannotBeMadeEndsWithItsReasonAndNoReport) {
  // Rates the method cannot serve, and recordings with nothing to correlate
  // after the silence: the run ends at a failure screen with a wait for a
  // key, never with a symbol length or an edge at sample 0.
  // Quiet values, a loud tone, a burst of +-9000 (its mean exactly 0, so the
  // zeros stay 0 after mean removal), then zeros.
  auto values = [](int quiet, int loud, int burst, int zeros) {
    std::vector<int> v;
    for (int i = 0; i < quiet; ++i) v.push_back(i % 7 * 10 - 30);
    for (int i = 0; i < loud; ++i) v.push_back(static_cast<int>(9000 * std::sin(0.3 * i)));
    for (int i = 0; i < burst; ++i) v.push_back(i % 2 == 0 ? 9000 : -9000);
    v.insert(v.end(), static_cast<std::size_t>(zeros), 0);
    return v;
  };
  std::string text600k = "600000\n";
  for (int i = 0; i < kSampleCount; ++i) text600k += std::to_string(static_cast<int>(9000 * std::sin(0.3 * i))) + "\n";
  struct Case {
    const char* name;
    std::vector<std::uint8_t> wave;  // DATAOFDM.WAV, or empty
    std::string text;                // DATAOFDM.TXT, or empty
    const char* message;
    const char* keys = "Yx";  // one per wait
  };
  const Case cases[] = {
      {"100 Hz", test::waveFile(100, values(0, 998 + kSampleCount, 0, 0)), "",
       "Too low sampling frequency for ACF measuring: 2375 Hz or more is needed"},
      {"600 kHz in a text file",
       {},
       text600k,
       "Too high sampling frequency for ACF measuring: below 549875 Hz is needed"},
      // All equal: the whole recording is one pause.
      {"zeros after the silence", test::waveFile(8000, values(2998, 1000, 0, kSampleCount)), "",
       "Too long pause in input file. You must delete it by yourself"},
      {"a short burst after the silence, then zeros", test::waveFile(8000, values(2998, 1000, 20, kSampleCount - 20)),
       "", "The ACF is 0 beyond 4 ms: the boad long can not be measured"},
      // The burst's mean, removed, leaves a constant: an ACF extremum far
      // too small for a window (W = 0), so no candidate is scored. ENTER at
      // the plot, a key at the quality remarks.
      {"a burst with an offset after the silence, then zeros",
       test::waveFile(8000, values(2998, 1020, 0, kSampleCount - 20)), "",
       "No boad long candidate correlates: the boad long can not be measured", "Y\r x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempWorkDir dir;
    if (!c.wave.empty()) test::writeBytes("DATAOFDM.WAV", c.wave);
    if (!c.text.empty()) test::writeBytes("DATAOFDM.TXT", std::vector<std::uint8_t>(c.text.begin(), c.text.end()));
    test::ScriptedDialogue d;
    d.answer(c.keys);
    EXPECT_EQ(run(d), 0);
    d.expectScreen({c.message, "Press any key for exit"});
    EXPECT_EQ(d.state->baudLength, 0);
    EXPECT_FALSE(std::filesystem::exists("Memory.txt"));
  }
}

TEST(Session, FailedGraphicsStartEndsWithCodeOneAndNoWorkFile) {
  test::TempWorkDir dir;
  test::writeWaveRecording(test::demoLikeRecording(5, 30, 0));
  test::ScriptedDialogue d;
  test::FailingPresenter presenter;
  GraphicsSurface graphics(&presenter);
  Analyser a{*d.state, d.console, graphics, d.listing};
  d.answer("Y");
  EXPECT_EQ(runSession(a), 1);
  d.expectScreen({"init error -3"});
  EXPECT_FALSE(std::filesystem::exists("Memory.txt"));
}

}  // namespace
}  // namespace ofdm
