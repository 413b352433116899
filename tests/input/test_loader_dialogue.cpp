// The introduction, the confirmation and the loader's failure screens.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "core/runtime_error.h"
#include "input/recording_loader.h"
#include "tests/support/dialogue.h"
#include "tests/support/temp_dir.h"

namespace ofdm {
namespace {

const std::vector<std::string> kIntroduction = {
    "",
    " The analysis of OFDM record is processing",
    "",
    "The input data stream must be recorded in file named \"DATAOFDM.xxx\"",
    "The program can operate with one of two standart file",
    "                                 expansions type: WAV  or TXT",
    "If such file not exist, you need to prepare it and then",
    "          make use of this program again",
    "ATTENTION!!! In first string of the TXT-file must be pointed",
    "          the sampling frequency",
    "If such file already exist then press \"Y\" key",
    "if such file not exist then press any another key",
};

std::vector<int> tone(int count) {
  std::vector<int> v;
  for (int i = 0; i < count; ++i) v.push_back(static_cast<int>(std::lround(9000 * std::sin(0.3 * i))));
  return v;
}

std::string textRecording(int values) {
  std::string t = "9600\n";
  for (int i = 0; i < values; ++i) t += std::to_string(i % 100) + "\n";
  return t;
}

void writeText(const std::string& name, const std::string& text) {
  test::writeBytes(name, std::vector<std::uint8_t>(text.begin(), text.end()));
}

TEST(LoaderDialogue, IntroductionWaitsForTheKey) {
  test::TempWorkDir dir;
  test::ScriptedDialogue d;
  EXPECT_THROW(loadRecording(d.analyser), RuntimeError);  // no key: closed input
  d.expectScreen(kIntroduction);
  EXPECT_EQ(d.console.screen().cell(2, 2).ch, U'T');
}

TEST(LoaderDialogue, AnyKeyButYEndsWithoutTouchingAFile) {
  for (int key : std::vector<int>{'n', 'Q', ' ', kKeyEnter, kKeyF1, kKeyUp, kKeyEscape}) {
    SCOPED_TRACE(key);
    test::TempWorkDir dir;
    test::writeBytes("DATAOFDM.WAV", {1, 2, 3});  // would be a read error if opened
    test::ScriptedDialogue d;
    d.keys.key(key);
    loadRecording(d.analyser);
    EXPECT_TRUE(d.state->exitRequested);
    d.expectScreen(kIntroduction);
    EXPECT_EQ(test::readBytes("DATAOFDM.WAV"), (std::vector<std::uint8_t>{1, 2, 3}));
  }
}

TEST(LoaderDialogue, YesInEitherCaseLoads) {
  for (const char* key : {"Y", "y"}) {
    SCOPED_TRACE(key);
    test::TempWorkDir dir;
    writeText("DATAOFDM.TXT", textRecording(kSampleCount));
    test::ScriptedDialogue d;
    d.state->exitRequested = true;
    d.keys.type(key);
    loadRecording(d.analyser);
    EXPECT_FALSE(d.state->exitRequested);
    EXPECT_EQ(d.state->samplingFrequency, 9600);
    EXPECT_EQ(d.state->samples[kSampleCount], (kSampleCount - 1) % 100);
    d.expectScreen({});  // nothing is shown while a text file is read
  }
}

TEST(LoaderDialogue, WaveWinsOverText) {
  test::TempWorkDir dir;
  writeText("DATAOFDM.TXT", textRecording(kSampleCount));
  auto values = tone(998 + kSampleCount);
  test::writeBytes("DATAOFDM.WAV", test::waveFile(12000, values));
  test::ScriptedDialogue d;
  d.keys.type("y");
  loadRecording(d.analyser);
  EXPECT_EQ(d.state->samplingFrequency, 12000);
  EXPECT_EQ(d.state->samples[1], values[998]);
  d.expectScreen({"", " WAV-file read processing, please wait"});
}

TEST(LoaderDialogue, NameInAnotherCaseIsFound) {
  test::TempWorkDir dir;
  test::writeBytes("DataOfdm.wav", test::waveFile(8000, tone(998 + kSampleCount)));
  test::ScriptedDialogue d;
  d.keys.type("y");
  loadRecording(d.analyser);
  EXPECT_FALSE(d.state->exitRequested);
  EXPECT_EQ(d.state->samplingFrequency, 8000);
}

TEST(LoaderDialogue, FailureScreens) {
  struct Case {
    const char* name;
    const char* wave;  // file contents to create, or nullptr
    bool waveTooSmall;
    bool textTooSmall;
    std::vector<std::string> screen;
  };
  const Case cases[] = {
      {"no recording",
       nullptr,
       false,
       false,
       {"Input file oppening error, verify the file preparing, please", "Press any key for exit"}},
      {"wave too small",
       "w",
       true,
       false,
       {"", " WAV-file read processing, please wait", "Input file too small. Press any key for exit"}},
      {"text too small", nullptr, false, true, {"Input file too small. Press any key for exit"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempWorkDir dir;
    if (c.waveTooSmall) test::writeBytes("DATAOFDM.WAV", test::waveFile(8000, tone(5000)));
    if (c.textTooSmall) writeText("DATAOFDM.TXT", textRecording(kSampleCount - 1));
    test::ScriptedDialogue d;
    d.keys.type("Yx");
    loadRecording(d.analyser);
    EXPECT_TRUE(d.state->exitRequested);
    d.expectScreen(c.screen);
    EXPECT_EQ(d.console.readKey(), 'x');  // the exit key is left unread
  }
}

TEST(LoaderDialogue, DirectoryNamedLikeTheRecordingIsNotOpened) {
  test::TempWorkDir dir;
  std::filesystem::create_directory("DATAOFDM.WAV");
  writeText("DATAOFDM.TXT", textRecording(kSampleCount));
  test::ScriptedDialogue d;
  d.keys.type("Y");
  loadRecording(d.analyser);
  EXPECT_FALSE(d.state->exitRequested);
  EXPECT_EQ(d.state->samplingFrequency, 9600);
}

}  // namespace
}  // namespace ofdm
