// The introduction, the confirmation and the loader's failure screens.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>

#include "core/runtime_error.h"
#include "input/recording_loader.h"
#include "input/sample_normalisation.h"
#include "tests/support/dialogue.h"
#include "tests/support/temp_dir.h"
#include "timing/acf.h"
#include "tools/synth.h"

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

// Noise-like audio at an ordinary level: uniform in -1000..1000, so about
// one sample in ten lies within +-100 and every block counts as pause.
std::vector<int> quietNoise(int count) {
  std::vector<int> v;
  for (int i = 0; i < count; ++i) v.push_back(static_cast<int>((i * 7919L) % 2001) - 1000);
  return v;
}

TEST(LoaderDialogue, FailureScreens) {
  struct Case {
    const char* name;
    std::vector<int> wave;  // values of DATAOFDM.WAV; none: no wave file
    bool textTooSmall;
    std::vector<std::string> screen;
  };
  const Case cases[] = {
      {"no recording",
       {},
       false,
       {"Input file oppening error, verify the file preparing, please", "Press any key for exit"}},
      // Without pause: the length field and 998 samples in the dropped loud
      // block, then 7850 to analyse.
      {"wave too small",
       tone(5000),
       false,
       {"", " WAV-file read processing, please wait", "Input file too small. Press any key for exit",
        "Found 5000 samples, 8848 are needed"}},
      {"wave whose level is too low for the pause detector",
       quietNoise(20500),
       false,
       {"", " WAV-file read processing, please wait", "Input file too small. Press any key for exit",
        "20 blocks of 1000 samples were taken for pause, none was loud enough:",
        "each had 98 to 101 values within +-100 (50 or more make a pause block);",
        "the level, RMS 578 (-35.1 dBFS), is too low for the pause detector:", "record louder or normalise it"}},
      // A tone of 1000 Hz at half of full scale: a quarter of its values
      // are exact zeros, so the pause rule takes every block, however loud.
      {"loud tone that the pause detector takes for pause",
       [] {
         std::vector<int> v;
         for (int n = 0; n < 24000; ++n) v.push_back(static_cast<int>(std::lround(16384 * std::sin(M_PI * n / 4))));
         return v;
       }(),
       false,
       {"", " WAV-file read processing, please wait", "Input file too small. Press any key for exit",
        "24 blocks of 1000 samples were taken for pause, none was loud enough:",
        "each had 250 to 251 values within +-100 (50 or more make a pause block);",  // the length field's 0
        "the level, RMS 11585 (-9.0 dBFS), is not low: the values near 0 are the",
        "signal's own, as a tone's or an FSK signal's: record the OFDM signal itself"}},
      {"wave with a pause and too little after it",
       [] {
         auto v = quietNoise(2998);
         auto loud = tone(3000);
         v.insert(v.end(), loud.begin(), loud.end());
         return v;
       }(),
       false,
       {"", " WAV-file read processing, please wait", "Input file too small. Press any key for exit",
        "Found 5998 samples, 11848 are needed"}},
      {"wave ending in its first block",
       tone(300),
       false,
       {"", " WAV-file read processing, please wait", "Input file too small. Press any key for exit",
        "Found 300 samples, at least 8848 are needed"}},
      {"text too small",
       {},
       true,
       {"Input file too small. Press any key for exit", "Found 7849 samples, 7850 are needed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempWorkDir dir;
    if (!c.wave.empty()) test::writeBytes("DATAOFDM.WAV", test::waveFile(8000, c.wave));
    if (c.textTooSmall) writeText("DATAOFDM.TXT", textRecording(kSampleCount - 1));
    test::ScriptedDialogue d;
    d.keys.type("Yx");
    loadRecording(d.analyser);
    EXPECT_TRUE(d.state->exitRequested);
    d.expectScreen(c.screen);
    EXPECT_EQ(d.console.readKey(), 'x');  // the exit key is left unread
  }
}

// A decoded file counts as its 16-bit mono equivalent, whose length field
// gives two values: the counts are its samples as they are.
TEST(LoaderDialogue, TooSmallDecodedFileCountsItsSamples) {
  test::TempWorkDir dir;
  std::vector<std::int16_t> samples;
  for (const int v : tone(5000)) samples.push_back(static_cast<std::int16_t>(v));
  writeWaveFile("DATAOFDM.WAV", 8000, samples, SampleFormat::Pcm24, 2);
  test::ScriptedDialogue d;
  d.keys.type("Yx");
  loadRecording(d.analyser);
  EXPECT_TRUE(d.state->exitRequested);
  EXPECT_EQ(d.row(3), "Input file too small. Press any key for exit");
  EXPECT_EQ(d.row(4), "Found 5000 samples, 8848 are needed");
}

TEST(LoaderDialogue, FifoNamedLikeTheRecordingCountsAsNotOpenedAtOnce) {
  // Opening a FIFO for reading blocks until a writer comes: the loader must
  // not open one at all. Should it block, the writer's end is opened below,
  // which frees it, and the test fails instead of hanging.
  struct Case {
    const char* fifo;
    bool text;  // a text recording beside it
  };
  const Case cases[] = {{"DATAOFDM.WAV", false}, {"DATAOFDM.WAV", true}, {"DATAOFDM.TXT", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fifo << (c.text ? " beside a text recording" : " alone"));
    test::TempWorkDir dir;
    ASSERT_EQ(::mkfifo(c.fifo, 0600), 0);
    if (c.text) writeText("DATAOFDM.TXT", textRecording(kSampleCount));
    test::ScriptedDialogue d;
    d.keys.type("Yx");
    auto done = std::async(std::launch::async, [&] { loadRecording(d.analyser); });
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      const int writer = ::open(c.fifo, O_WRONLY | O_NONBLOCK);
      done.wait();
      if (writer >= 0) ::close(writer);
      ADD_FAILURE() << "the loader blocked on the FIFO";
      continue;
    }
    done.get();
    EXPECT_EQ(d.state->exitRequested, !c.text);
    if (c.text) {
      EXPECT_EQ(d.state->samplingFrequency, 9600);
    } else {
      d.expectScreen({"Input file oppening error, verify the file preparing, please", "Press any key for exit"});
    }
  }
}

// Keeps the screen as the first poll during the ACF measurement finds it,
// and never has a key, so nothing is interrupted.
class ScreenDuringAcf : public KeySource {
 public:
  explicit ScreenDuringAcf(const Console& c) : console_(c) {}
  void poll(std::deque<int>&, int timeoutMs) override {
    if (timeoutMs != 0 || !rows.empty()) return;
    if (console_.screen().rowTrimmed(4).starts_with(" Correlation analysis is processing")) {
      for (int r = 1; r <= TextScreen::kRows; ++r) rows.push_back(console_.screen().rowTrimmed(r));
    }
  }
  bool closed() const override { return false; }
  std::vector<std::string> rows;

 private:
  const Console& console_;
};

// The line on the decimation stays in view: the loader holds it, and the
// first ACF measurement screen shows it again on a row of its own while the
// progress runs; a later pass (after a sampling frequency change) does not.
TEST(LoaderDialogue, DecimationLineStaysInViewDuringTheAcf) {
  test::TempWorkDir dir;
  SynthOptions o;
  o.rate = 48000;
  o.useful = 864;
  o.prefix = 96;
  o.firstCarrier = 10;
  o.lastCarrier = 45;
  o.halfGrid = true;
  o.symbols = 200;
  writeWav("DATAOFDM.WAV", 48000, synthesize(o).samples);
  test::ScriptedDialogue d;
  ScreenDuringAcf during(d.console);
  d.keyboard.addSource(&during);
  d.keys.type("Y");
  loadRecording(d.analyser);
  ASSERT_FALSE(d.state->exitRequested);
  EXPECT_EQ(d.state->samplingFrequency, 16000);
  EXPECT_EQ(d.row(1), " Recorded at 48000 Hz, decimated by 3 to 16000 Hz for the analysis");

  normaliseSamples(d.analyser);
  measureAcf(d.analyser);
  ASSERT_FALSE(d.state->exitRequested);
  ASSERT_FALSE(during.rows.empty()) << "no poll during the ACF";
  const std::vector<std::string> expected = {
      "",
      "  All is ready for ACF measuring. Let us go...",
      "",
      " Correlation analysis is processing, k=    1 of   634",
      "You may interrupt process for exit by pressing any key",
      "",
      " Recorded at 48000 Hz, decimated by 3 to 16000 Hz for the analysis",
  };
  for (int r = 1; r <= TextScreen::kRows; ++r) {
    const std::string want = r <= static_cast<int>(expected.size()) ? expected[static_cast<std::size_t>(r - 1)] : "";
    EXPECT_EQ(during.rows[static_cast<std::size_t>(r - 1)], want) << "row " << r;
  }

  during.rows.clear();
  measureAcf(d.analyser);  // the next pass
  ASSERT_FALSE(during.rows.empty());
  EXPECT_EQ(during.rows[6], "");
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
