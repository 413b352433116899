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
    // Carriers up to 15 kHz do not survive a decimation to 20000 Hz or
    // below: the rows above it are read at their own rate.
    ReportOptions options;
    options.asRecorded = c.rate > 20000;
    nlohmann::json j = analyseRecordingFile(file, options);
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

// What ofdm-synth writes for these arguments (its defaults for the rest:
// carriers 10 to 45 on the half grid, 25 dB SNR, 400 samples of silence).
SynthOptions synthCommand(std::vector<std::string> args) {
  std::vector<const char*> argv = {"ofdm-synth"};
  args.insert(args.end(), {"--out", "x.wav"});
  for (const std::string& a : args) argv.push_back(a.c_str());
  const SynthParse p = parseSynthArgs(static_cast<int>(argv.size()), argv.data());
  if (!p.command) throw std::runtime_error(p.error);
  return p.command->options;
}

// A useful part of 18 ms and a guard of 2 ms at the usual recording rates:
// above 20000 Hz the recording is decimated to 20000 Hz or below and then
// measured as at 8000 Hz, in samples of the analysed rate (at 48000 Hz, by
// its own rate, the extremum search is decided by chance correlations).
// Taken as recorded, it keeps its own rate.
TEST(Report, SymbolTimingAtEveryRecordingRate) {
  struct Case {
    int rate;      // Hz, recorded
    int analysed;  // Hz
  };
  const Case cases[] = {{8000, 8000},   {16000, 16000}, {22050, 11025}, {24000, 12000}, {32000, 16000},
                        {44100, 14700}, {48000, 16000}, {96000, 19200}, {192000, 19200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    test::TempWorkDir dir;
    const SynthOptions o = synthCommand({"--rate", std::to_string(c.rate), "--useful", std::to_string(0.018 * c.rate),
                                         "--prefix", std::to_string(0.002 * c.rate), "--symbols", "200"});
    writeWav("r.wav", c.rate, synthesize(o).samples);
    const nlohmann::json j = analyseRecordingFile("r.wav", {});
    ASSERT_FALSE(j.contains("error")) << j.dump();
    EXPECT_EQ(j["recordedSamplingFrequency"], c.rate);
    EXPECT_EQ(j["samplingFrequency"], c.analysed);
    EXPECT_NEAR(j["acfLag"].get<double>(), 0.018 * c.analysed, 1);
    EXPECT_NEAR(j["baudLength"].get<double>(), 0.020 * c.analysed, 1);
    EXPECT_NEAR(j["deltaF"].get<double>(), 1 / 0.018, 0.2);
    EXPECT_EQ(j["reliable"], true);

    ReportOptions asRecorded;
    asRecorded.asRecorded = true;
    const nlohmann::json literal = analyseRecordingFile("r.wav", asRecorded);
    ASSERT_FALSE(literal.contains("error")) << literal.dump();
    EXPECT_EQ(literal["samplingFrequency"], c.rate > 55000 ? c.rate / ((c.rate + 54999) / 55000) : c.rate);
  }
}

// Every field of two report objects alike: numbers that are not whole within
// a relative `tolerance`, everything else exactly.
void expectAlike(const nlohmann::json& a, const nlohmann::json& b, double tolerance, const std::string& where = "") {
  if (a.is_number_float() && b.is_number_float()) {
    EXPECT_NEAR(a.get<double>(), b.get<double>(), tolerance * std::fabs(b.get<double>())) << where;
  } else if (a.is_object() && b.is_object()) {
    EXPECT_EQ(a.size(), b.size()) << where;
    for (const auto& [key, value] : b.items()) {
      if (key == "file") continue;
      ASSERT_TRUE(a.contains(key)) << where << "." << key;
      expectAlike(a[key], value, tolerance, where + "." + key);
    }
  } else if (a.is_array() && b.is_array()) {
    ASSERT_EQ(a.size(), b.size()) << where;
    for (std::size_t i = 0; i < a.size(); ++i)
      expectAlike(a[i], b[i], tolerance, where + "[" + std::to_string(i) + "]");
  } else {
    EXPECT_EQ(a, b) << where;
  }
}

// The same audio in every sample format and channel count is analysed as
// its 16-bit mono original, sample for sample: the symbol edge included,
// which the data chunk's length field (two values of the 16-bit file) moves.
// Formats that hold the 16-bit values exactly give the same report; 8-bit,
// A-law and mu-law, which round them, the same timing and channels.
TEST(Report, EveryFormatIsAnalysedAsItsSixteenBitOriginal) {
  struct Case {
    int rate;  // Hz
    std::vector<std::string> args;
  };
  const Case signals[] = {{8000, {}},
                          {48000, {"--rate", "48000", "--useful", "864", "--prefix", "96", "--symbols", "200"}}};
  for (const Case& sig : signals) {
    test::TempWorkDir dir;
    const std::vector<std::int16_t> audio = synthesize(synthCommand(sig.args)).samples;
    writeWav("original.wav", sig.rate, audio);
    const nlohmann::json original = analyseRecordingFile("original.wav", {});
    ASSERT_FALSE(original.contains("error")) << original.dump();
    for (const auto format : {SampleFormat::Pcm8, SampleFormat::Pcm16, SampleFormat::Pcm24, SampleFormat::Pcm32,
                              SampleFormat::Float32, SampleFormat::Float64, SampleFormat::ALaw, SampleFormat::MuLaw}) {
      for (const int channels : {1, 2}) {
        if (format == SampleFormat::Pcm16 && channels == 1) continue;
        SCOPED_TRACE(testing::Message() << sig.rate << " Hz, " << sampleFormatName(format) << " x" << channels);
        writeWaveFile("copy.wav", sig.rate, audio, format, channels);
        nlohmann::json copy = analyseRecordingFile("copy.wav", {});
        ASSERT_FALSE(copy.contains("error")) << copy.dump();
        const bool rounded =
            format == SampleFormat::Pcm8 || format == SampleFormat::ALaw || format == SampleFormat::MuLaw;
        if (!rounded) {
          expectAlike(copy, original, 0);
          continue;
        }
        for (const char* key : {"samplingFrequency", "acfLag", "acfExtremumIndex", "baudLength", "firstBaudEdge",
                                "reliable", "channelShift", "firstChannel", "lastChannel", "deltaF"}) {
          EXPECT_EQ(copy[key], original[key]) << key;
        }
        expectAlike(copy["acfExtremum"], original["acfExtremum"], 0.02, "acfExtremum");
      }
    }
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
  // The report forms its diagrams from phasor sums, the dialogue by the
  // loop: the same verdict, the score within the last digits.
  EXPECT_NEAR(c20["dpsk"]["diagramScatter"].get<double>(), s.diagramScatter, 1e-9 * s.diagramScatter);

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
  std::vector<int> tone, hum;  // 1000 Hz at -9 dBFS and a faint 50 Hz hum, both all pause
  for (int n = 0; n < 3000; ++n) {
    tone.push_back(static_cast<int>(std::lround(16384 * std::sin(M_PI * n / 4))));
    hum.push_back(static_cast<int>(std::lround(300 * std::sin(M_PI * n / 80))));
  }
  test::writeBytes("tone.wav", test::waveFile(8000, tone));
  test::writeBytes("hum.wav", test::waveFile(8000, hum));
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
      {"tone.wav",
       "all pause: 3 blocks of 1000 samples were taken for pause, none was loud enough: each had 250 to 251 values "
       "within +-100 (50 or more make a pause block); the level, RMS 11585 (-9.0 dBFS), is not low: the values "
       "near 0 are the signal's own, as a tone's or an FSK signal's: record the OFDM signal itself",
       tooSmall, std::nullopt},
      {"hum.wav",
       "too quiet: 3 blocks of 1000 samples were taken for pause, none was loud enough: each had 210 to 215 values "
       "within +-100 (50 or more make a pause block); the level, RMS 212 (-43.8 dBFS), is too low for the pause "
       "detector: record louder or normalise it",
       tooSmall, std::nullopt},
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
