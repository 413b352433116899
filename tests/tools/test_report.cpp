// ofdm-report on synthesized recordings: the symbol timing it finds agrees
// with the truth the generator prints, and bad files give error objects.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/program.h"
#include "tests/support/dialogue.h"
#include "tests/support/recordings.h"
#include "tests/support/temp_dir.h"
#include "tools/report.h"
#include "tools/synth.h"

namespace ofdm {
namespace {

struct Case {
  const char* name;
  int rate;
  double useful;
  double prefix;
  int first, last;
  bool halfGrid;
  SynthModulation modulation;
  std::optional<double> snr;
  int silence;
  bool text;
};

std::string writeCase(const Case& c) {
  SynthOptions o;
  o.rate = c.rate;
  o.useful = c.useful;
  o.prefix = c.prefix;
  o.firstCarrier = c.first;
  o.lastCarrier = c.last;
  o.halfGrid = c.halfGrid;
  o.modulation = c.modulation;
  o.snrDb = c.snr;
  o.silence = c.silence;
  o.seed = 11;
  o.symbols = defaultSymbolCount(c.useful + c.prefix, c.silence + 7850 + kSynthWaveSkipReserve);
  SynthResult r = synthesize(o);
  const std::string name = std::string(c.name) + (c.text ? ".txt" : ".wav");
  if (c.text) {
    writeTxt(name, c.rate, r.samples);
  } else {
    writeWav(name, c.rate, r.samples);
  }
  return name;
}

// "Clean" here means what the method needs: a prefix of an eighth of the
// useful part or more, so the ACF extremum (about prefix / symbol) stands out
// of the fluctuations of random data, and carriers spread over a good part of
// the band, so the peak is one sample wide. A narrow band at a high rate
// broadens the peak and the lag can come out one sample off.
TEST(Report, SymbolTimingOfCleanRecordings) {
  using M = SynthModulation;
  const Case cases[] = {
      {"r8000_dqpsk_half", 8000, 144, 16, 10, 45, true, M::Dqpsk, std::nullopt, 0, false},
      {"r8000_qam16_text", 8000, 64, 16, 4, 20, false, M::Qam16, 30.0, 300, true},
      {"r6000_39ms", 6000, 234, 24, 10, 100, false, M::D8psk, 30.0, 0, false},
      {"r9600_dbpsk", 9600, 256, 32, 20, 60, false, M::Dbpsk, 30.0, 1500, false},
      {"r11025_apsk", 11025, 128, 16, 4, 40, false, M::Apsk16, std::nullopt, 0, false},
      {"r16000_half", 16000, 128, 16, 4, 40, true, M::Dqpsk, 30.0, 0, false},
      {"r32000_half_silence", 32000, 256, 32, 4, 60, true, M::Qam16, 30.0, 2500, false},
      {"r48000_4ms", 48000, 192, 24, 2, 60, false, M::Dqpsk, 30.0, 0, false},
      {"r48000_half", 48000, 240, 30, 4, 70, true, M::D8psk, std::nullopt, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempWorkDir dir;
    const std::string file = writeCase(c);
    nlohmann::json j = analyseRecordingFile(file, {});
    ASSERT_FALSE(j.contains("error")) << j.dump();
    EXPECT_EQ(j["samplingFrequency"], c.rate);
    EXPECT_EQ(j["acfLag"], static_cast<int>(c.useful));
    EXPECT_EQ(j["baudLength"], static_cast<int>(c.useful + c.prefix));
    EXPECT_EQ(j["reliable"], true);
    EXPECT_EQ(j["acfExtremum"].get<double>() < 0, c.halfGrid);
    // No work file is written by the report.
    EXPECT_FALSE(std::filesystem::exists("Memory.txt"));
  }
}

// The report's figures are the dialogue's: the same recording through a
// scripted dialogue (channel 20 in DPSK, then in QAM) and through the report.
TEST(Report, FiguresEqualThoseOfTheDialogue) {
  test::TempWorkDir dir;
  test::writeWaveRecording(test::demoLikeRecording(5, 30, 0));
  const nlohmann::json j = analyseRecordingFile("DATAOFDM.WAV", {});
  ASSERT_FALSE(j.contains("error")) << j.dump();

  test::ScriptedDialogue d;
  // Y, ENTER at the plot, a key at the report, channel 20, ENTER at the
  // diagram, a key at the verdict; the script ends at the diagram menu.
  d.answer("Y\rx20\r\rx");
  EXPECT_EQ(runSession(d.analyser), 100);
  const AnalysisState& s = *d.state;
  EXPECT_EQ(j["acfLag"], s.acfLag);
  EXPECT_EQ(j["baudLength"], s.baudLength);
  EXPECT_EQ(j["firstBaudEdge"], s.firstBaudEdge);
  EXPECT_EQ(j["deltaF"], s.deltaF);
  EXPECT_EQ(j["channelShift"], s.channelShift);
  EXPECT_EQ(j["firstChannel"], s.firstChannel);
  EXPECT_EQ(j["lastChannel"], s.lastChannel);
  ASSERT_EQ(j["channels"].size(), static_cast<std::size_t>(s.lastChannel - s.firstChannel + 1));
  const nlohmann::json& c20 = j["channels"][static_cast<std::size_t>(20 - s.firstChannel)];
  EXPECT_EQ(c20["channelNumber"], 20);
  EXPECT_EQ(c20["symbolCount"], s.symbolCount);
  EXPECT_EQ(c20["dpsk"]["phaseDiagramGood"], s.phaseDiagramGood);
  EXPECT_EQ(c20["dpsk"]["diagramScatter"], s.diagramScatter);

  test::ScriptedDialogue q;
  q.answer("Y\rx20\r\rxQ20\r\rx");
  EXPECT_EQ(runSession(q.analyser), 100);
  EXPECT_FALSE(q.state->dpskMode);
  EXPECT_EQ(c20["qam"]["phaseDiagramGood"], q.state->phaseDiagramGood);
  EXPECT_EQ(c20["qam"]["diagramScatter"], q.state->diagramScatter);

  // Key X on channel 20: the report's searched spacing is the dialogue's.
  test::ScriptedDialogue x;
  x.answer("Y\rx20\r\rxX20\r");
  EXPECT_EQ(runSession(x.analyser), 100);  // the script ends at the result question
  ReportOptions only;
  only.channel = 20;
  only.search = 20;
  const nlohmann::json one = analyseRecordingFile("DATAOFDM.WAV", only);
  ASSERT_EQ(one["channels"].size(), 1u);
  EXPECT_EQ(one["channels"][0], c20);
  EXPECT_EQ(one["search"]["deltaF"], x.state->deltaF);
  EXPECT_EQ(x.row(2), " Program supposes the correct frequency difference value is  55.560 Hz");

  // The spectrum of key M: 10 x Round(3400 / 55.56) points, the strong
  // frequencies those of carriers 10.5 and 45.5 spacings up.
  const nlohmann::json& sp = j["spectrum"];
  EXPECT_EQ(sp["spectrumSampleCount"], 610);
  EXPECT_NEAR(sp["first"].get<double>(), 10.5 * 8000.0 / 144, 1e-9);
  EXPECT_NEAR(sp["last"].get<double>(), 45.5 * 8000.0 / 144, 1e-9);
}

TEST(Report, ErrorObjects) {
  test::TempWorkDir dir;
  test::writeBytes("short.wav", test::waveFile(8000, std::vector<int>(3000, 5000)));
  test::writeBytes("cut.wav", {'R', 'I', 'F', 'F', 1, 2});
  test::writeBytes("bad.txt", {'8', '0', '0', '0', '\n', 'x', '\n'});
  std::filesystem::create_directory("folder.wav");
  std::string silent = "8000\n";
  for (int i = 0; i < 7850; ++i) silent += "3\n";
  test::writeBytes("silent.txt", std::vector<std::uint8_t>(silent.begin(), silent.end()));
  std::string badNumber = "8000\n12\n 7 comment\nx1\n";
  test::writeBytes("number.txt", std::vector<std::uint8_t>(badNumber.begin(), badNumber.end()));
  std::vector<std::uint8_t> noData(60, 'a');
  test::writeBytes("nodata.wav", noData);
  const char* opening = "Input file oppening error, verify the file preparing, please";
  const char* tooSmall = "Input file too small. Press any key for exit";
  struct Case {
    const char* file;
    const char* error;   // for a script
    const char* screen;  // the analyser's text
    std::optional<int> code;
  };
  const Case cases[] = {
      {"missing.wav", "cannot be opened: no such file", opening, std::nullopt},
      {"folder.wav", "cannot be opened: a directory, not a file", opening, std::nullopt},
      {"short.wav", "too short: Found 3000 samples, 8848 are needed", tooSmall, std::nullopt},
      {"cut.wav", "the header is cut short", "Runtime error 100", 100},
      {"nodata.wav", "no \"data\" chunk", "Runtime error 100", 100},
      {"bad.txt", "invalid number \"x\" on line 2", "Runtime error 106", 106},
      {"number.txt", "invalid number \"x1\" on line 4", "Runtime error 106", 106},
      {"silent.txt", "not analysable: Too long pause in input file. You must delete it by yourself",
       "Too long pause in input file. You must delete it by yourself", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    nlohmann::json j = analyseRecordingFile(c.file, {});
    EXPECT_EQ(j["file"], c.file);
    EXPECT_EQ(j["error"], c.error);
    EXPECT_EQ(j["screen"], c.screen);
    EXPECT_EQ(j["code"], c.code ? nlohmann::json(*c.code) : nlohmann::json(nullptr));
  }
}

TEST(Report, CommandLineExitCodeAndOneLinePerFile) {
  const char* buildDir = std::getenv("OFDM_BUILD_DIR");
  if (buildDir == nullptr) GTEST_SKIP() << "OFDM_BUILD_DIR (the build tree with ofdm-report) is not set; ctest sets it";
  test::TempWorkDir dir;
  const std::string good =
      writeCase({"good", 8000, 64, 16, 4, 20, false, SynthModulation::Dqpsk, std::nullopt, 0, false});
  const std::string cmd = std::string(buildDir) + "/tools/ofdm-report " + good + " missing.wav > out.txt";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::ifstream out("out.txt");
  std::string line1, line2, extra;
  ASSERT_TRUE(std::getline(out, line1));
  ASSERT_TRUE(std::getline(out, line2));
  EXPECT_FALSE(std::getline(out, extra));
  auto j1 = nlohmann::json::parse(line1);
  EXPECT_EQ(j1["baudLength"], 80);
  EXPECT_EQ(nlohmann::json::parse(line2)["file"], "missing.wav");

  const std::string only = std::string(buildDir) + "/tools/ofdm-report " + good + " > /dev/null";
  const int ok = std::system(only.c_str());
  EXPECT_EQ(WEXITSTATUS(ok), 0);
}

}  // namespace
}  // namespace ofdm
