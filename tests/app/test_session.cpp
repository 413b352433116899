// Whole sessions through the real stage sequence with a scripted keyboard:
// keys in, screens and exit code out, and no work file left behind.
#include <gtest/gtest.h>

#include <filesystem>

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
  // Y at the introduction, ENTER at the plot, then a key for the report.
  d.answer("Y\rx");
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
