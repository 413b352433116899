// ofdm-scan on inputs that are not a clean file: recordings without OFDM, a
// raw stream against the same samples in a file, damaged, cut and empty
// files, a stream that stops inside a sample; and its command line.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <cstring>
#include <sstream>
#include <thread>

#include "tests/scan/scan_support.h"
#include "tools/synth_program.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace ofdm::test {
namespace {

// Ten minutes of noise, FSK (on a grid and off it), tones and speech-like
// noise at several levels, fading in and out.
constexpr const char* kNoOfdm =
    "rate 8000\nlength 600\nnoise 300\nseed 21\n"
    "fsk 10 60 low=1000 high=1500 baud=50 level=2000\n"
    "fsk 80 50 low=1000 high=1500 baud=200 level=800\n"
    "fsk 140 40 low=1275 high=1445 baud=45 level=3000\n"
    "tone 190 40 freq=1200 level=2500\n"
    "tone 200 30 freq=1800 level=1500\n"
    "speech 240 90 level=2000\n"
    "speech 340 60 level=600\n"
    "fsk 410 60 low=1000 high=1500 baud=75 level=1500\n"
    "tone 480 50 freq=700 level=400\n"
    "fade 500 1 depth=20\n"
    "fsk 540 50 low=1000 high=2000 baud=100 level=2500\n";

TEST(ScanInputs, NoBurstInNoiseFskTonesAndSpeech) {
  TempWorkDir dir;
  writeProgram(kNoOfdm, "none.wav");
  const Scanned s = scanFile("none.wav");
  EXPECT_TRUE(s.bursts.empty()) << s.bursts.front().dump();
  EXPECT_EQ(s.summary.samplesScanned, 600 * 8000);
  EXPECT_TRUE(s.summary.error.empty());
}

constexpr const char* kTwoBursts =
    "rate 8000\nlength 40\nnoise 300\nseed 5\n"
    "ofdm 4 8 useful=144 prefix=16 carriers=10-45 half=1 snr=15\n"
    "speech 14 5 level=1500\n"
    "ofdm 22 12 useful=256 prefix=32 carriers=8-40 snr=10\n";

// The same samples give the same bursts, whether read from a file or
// piped in raw, and whatever the number of threads.
TEST(ScanInputs, RawStreamGivesTheFileBursts) {
  TempWorkDir dir;
  const ProgramRecording r = writeProgram(kTwoBursts, "two.wav");
  const Scanned file = scanFile("two.wav", 1);
  ASSERT_EQ(file.bursts.size(), 2u);
  for (const RawFormat format : {RawFormat::S16le, RawFormat::F32le}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
      std::vector<unsigned char> bytes;
      for (const std::int16_t v : r.samples) {
        if (format == RawFormat::S16le) {
          bytes.push_back(static_cast<unsigned char>(v & 0xFF));
          bytes.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
        } else {
          const float f = static_cast<float>(v) / 32768.0f;
          unsigned char b[4];
          std::memcpy(b, &f, 4);
          bytes.insert(bytes.end(), b, b + 4);
        }
      }
      std::size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t n = ::write(fds[1], bytes.data() + done, std::min<std::size_t>(bytes.size() - done, 3001));
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(fds[1]);
    });
    auto stream = SampleStream::openRaw(fds[0], format, 8000);
    std::vector<nlohmann::json> bursts;
    const ScanSummary s = scanStream("two.wav", *stream, 3, [&](const nlohmann::json& j) { bursts.push_back(j); });
    writer.join();
    ::close(fds[0]);
    EXPECT_TRUE(s.error.empty()) << s.error;
    EXPECT_EQ(s.samplesScanned, static_cast<long long>(r.samples.size()));
    ASSERT_EQ(bursts.size(), file.bursts.size());
    for (std::size_t i = 0; i < bursts.size(); ++i) EXPECT_EQ(bursts[i], file.bursts[i]);
  }
}

// A burst followed within a second by speech-like noise, which correlates
// at its useful length too and holds the detector open or opens it again:
// one burst, ending where it ends, and no second one in the noise.
TEST(ScanInputs, SpeechRightAfterABurstNeitherLengthensItNorFollowsIt) {
  struct Case {
    const char* program;
    double start, end;  // s, the burst
  };
  const Case cases[] = {
      {"rate 12000\nlength 40\nnoise 300\nseed 115\n"
       "ofdm 5 13.73 useful=300 prefix=60 carriers=15-60 half=0 snr=12.8\n"
       "fade 11.87 1 depth=18\nspeech 19.73 11.3 level=746\n",
       5, 18.73},
      {"rate 8000\nlength 40\nnoise 300\nseed 8\n"
       "ofdm 6 10 useful=144 prefix=16 carriers=10-45 half=1 snr=14\n"
       "speech 16.5 10 level=1500\n",
       6, 16},
  };
  for (const Case& c : cases) {
    TempWorkDir dir;
    writeProgram(c.program, "after.wav");
    const Scanned s = scanFile("after.wav");
    ASSERT_EQ(s.bursts.size(), 1u) << c.program;
    EXPECT_NEAR(s.bursts[0]["startSeconds"].get<double>(), c.start, 0.05) << c.program;
    EXPECT_NEAR(s.bursts[0]["endSeconds"].get<double>(), c.end, 0.05) << c.program;
  }
}

// Damaged inputs: a clear message, and the summary counts what was scanned.
TEST(ScanInputs, DamagedCutEmptyAndMidSampleInputsSayWhatWasScanned) {
  TempWorkDir dir;
  writeProgram(kTwoBursts, "two.wav");
  const std::vector<std::uint8_t> whole = readBytes("two.wav");
  // Cut 4 s into the second burst: both are reported, the second up to the cut.
  std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + 44 + 2 * 26 * 8000);
  writeBytes("cut.wav", cut);
  std::vector<std::uint8_t> damaged = whole;
  damaged[8] = 'X';  // no longer a WAVE file, and nothing else either
  damaged.resize(200);
  writeBytes("damaged.wav", damaged);
  writeBytes("empty.wav", {});
  struct Row {
    const char* file;
    const char* message;
    long long scanned;
    std::size_t bursts;
  } rows[] = {
      {"cut.wav", "cut short", 26 * 8000, 2},
      {"damaged.wav", "cannot be decoded", 0, 0},
      {"empty.wav", "empty file", 0, 0},
      {"missing.wav", "cannot be opened", 0, 0},
  };
  for (const Row& row : rows) {
    const Scanned s = scanFile(row.file);
    EXPECT_NE(s.summary.error.find(row.message), std::string::npos) << row.file << ": " << s.summary.error;
    EXPECT_EQ(s.summary.samplesScanned, row.scanned) << row.file;
    EXPECT_EQ(s.bursts.size(), row.bursts) << row.file;
  }

  // A raw stream that stops one byte into a sample.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::vector<unsigned char> bytes = {1, 0, 2, 0, 3};
  ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), 5);
  ::close(fds[1]);
  auto stream = SampleStream::openRaw(fds[0], RawFormat::S16le, 8000);
  const ScanSummary s = scanStream("-", *stream, 1, [](const nlohmann::json&) {});
  ::close(fds[0]);
  EXPECT_NE(s.error.find("ended inside a sample"), std::string::npos) << s.error;
  EXPECT_EQ(s.samplesScanned, 2);
}

// The analyser's text recordings: the same samples as in a wave file give
// the same bursts, whatever the line ends, a byte-order mark, a rate line
// with a unit after it or an empty last line; above 55000 Hz decimated as
// a wave file is.
TEST(ScanInputs, TextRecordingGivesTheWaveBursts) {
  TempWorkDir dir;
  struct Case {
    const char* program;
    int rate;          // Hz, the program's
    bool windowsText;  // CR LF, a byte-order mark, "Hz" after the rate, an empty line at the end
    std::size_t bursts;
  } cases[] = {
      {kTwoBursts, 8000, false, 2},
      {kTwoBursts, 8000, true, 2},
      {"rate 96000\nlength 10\nnoise 300\nseed 3\nofdm 3 5 useful=1728 prefix=192 carriers=10-45 snr=15\n", 96000, false, 1},
  };
  for (const Case& c : cases) {
    const ProgramRecording r = writeProgram(c.program, "rec.wav");
    std::string text = txtText(c.rate, r.samples);
    if (c.windowsText) {
      std::string crlf = "\xEF\xBB\xBF";
      for (const char ch : text) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
      text = crlf.replace(crlf.find("\r\n"), 0, " Hz") + "\r\n";
    }
    writeBytes("rec.txt", std::vector<std::uint8_t>(text.begin(), text.end()));
    Scanned wave = scanFile("rec.wav"), txt = scanFile("rec.txt");
    EXPECT_TRUE(txt.summary.error.empty()) << txt.summary.error;
    EXPECT_EQ(txt.summary.samplesScanned, static_cast<long long>(r.samples.size()));
    ASSERT_EQ(wave.bursts.size(), c.bursts) << c.program;
    ASSERT_EQ(txt.bursts.size(), wave.bursts.size()) << c.program;
    for (std::size_t i = 0; i < txt.bursts.size(); ++i) {
      wave.bursts[i].erase("file");
      txt.bursts[i].erase("file");
      EXPECT_EQ(txt.bursts[i], wave.bursts[i]) << c.program;
    }
  }
}

// A bad line stops the reading: its number and its first token (the rest of
// a line is no value), shortened, and the bursts up to there; a file of the rate line alone holds nothing to find;
// a file whose first token is no rate is no text recording.
TEST(ScanInputs, TextRecordingBadLineRateAloneAndNoRate) {
  TempWorkDir dir;
  const ProgramRecording r = writeProgram(kTwoBursts, "two.wav");
  std::string text = txtText(8000, r.samples);
  // The value 26 s in, on line 2 + 26 * 8000 (the rate is line 1).
  std::size_t at = 0;
  for (long long line = 1; line < 2 + 26 * 8000; ++line) at = text.find('\n', at) + 1;
  text.replace(at, text.find('\n', at) - at, "1,25e3;remark-without-blanks 7");
  const auto write = [](const char* name, const std::string& t) {
    writeBytes(name, std::vector<std::uint8_t>(t.begin(), t.end()));
  };
  write("bad.txt", text);
  write("rate.txt", "8000\n");
  write("rate-nl.txt", "8000\n\n\n");
  write("words.txt", "hello\n1\n2\n");
  write("slow.txt", "50\n1\n2\n");
  struct Row {
    const char* file;
    const char* message;  // empty: none
    long long scanned;
    std::size_t bursts;
  } rows[] = {
      {"bad.txt", "invalid number \"1,25e3;remark-withou\" on line 208002", 26 * 8000, 2},
      {"rate.txt", "", 0, 0},
      {"rate-nl.txt", "", 0, 0},
      {"words.txt", "cannot be decoded", 0, 0},
      {"slow.txt", "sampling frequency, 50 Hz, lies outside 1000 to 10000000 Hz", 0, 0},
  };
  for (const Row& row : rows) {
    const Scanned s = scanFile(row.file);
    if (*row.message == '\0') {
      EXPECT_TRUE(s.summary.error.empty()) << row.file << ": " << s.summary.error;
    } else {
      EXPECT_NE(s.summary.error.find(row.message), std::string::npos) << row.file << ": " << s.summary.error;
    }
    EXPECT_EQ(s.summary.samplesScanned, row.scanned) << row.file;
    EXPECT_EQ(s.bursts.size(), row.bursts) << row.file;
  }
}

// The tool itself: its lines on standard output, its messages and exit codes.
std::string run(const std::string& command, int& status) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  status = WEXITSTATUS(::pclose(p));
  return out;
}

TEST(ScanInputs, CommandLine) {
  TempWorkDir dir;
  const ProgramRecording r = writeProgram(kTwoBursts, "two.wav");
  const std::string tool = builtProgram("tools/ofdm-scan");
  struct Row {
    std::string args;
    int status;
    const char* inOutput;
  } rows[] = {
      {"--help", 0, "usage: ofdm-scan"},
      {"--version", 0, "ofdm-scan 1.0.0"},
      {"--bogus two.wav 2>&1", 2, "usage: ofdm-scan"},
      {"- 2>&1", 2, "needs --raw"},
      {"two.wav", 0, "\"summary\""},
      {"two.wav empty.wav 2>/dev/null", 1, "\"error\":\"empty file"},
      {"--raw s16le --rate 8000 - < raw.s16", 0, "\"bursts\":2"},
      {"two.txt", 0, "\"bursts\":2"},
  };
  writeTxt("two.txt", 8000, r.samples);
  writeBytes("empty.wav", {});
  std::vector<std::uint8_t> raw;
  for (const std::int16_t v : r.samples) {
    raw.push_back(static_cast<std::uint8_t>(v & 0xFF));
    raw.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  }
  writeBytes("raw.s16", raw);
  for (const Row& row : rows) {
    int status = -1;
    const std::string out = run(tool + " " + row.args, status);
    EXPECT_EQ(status, row.status) << row.args << "\n" << out;
    EXPECT_NE(out.find(row.inOutput), std::string::npos) << row.args << "\n" << out;
  }
  // One line per burst, then the summary, each a JSON object.
  int status = -1;
  std::istringstream lines(run(tool + " two.wav", status));
  std::vector<nlohmann::json> objects;
  for (std::string line; std::getline(lines, line);) objects.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[0]["label"], "OFDM");
  EXPECT_NEAR(objects[0]["startSeconds"].get<double>(), 4.0, 0.05);
  EXPECT_NEAR(objects[1]["endSeconds"].get<double>(), 34.0, 0.05);
  EXPECT_TRUE(objects[0]["estimate"].is_object());
  EXPECT_EQ(objects[2]["summary"]["bursts"], 2);
}

// The composer's bursts can pass a transmit filter and a clipper, as real
// transmitters do: the clipper's peaks stand at its ratio, and a ratio of
// 0 dB or less is refused by name.
TEST(SynthProgramItems, TransmitFilterAndClipperReachTheBurst) {
  std::string error;
  const auto plain = parseSynthProgram("rate 8000\nlength 4\nnoise 1\nofdm 1 2 snr=40\n", error);
  const auto shaped = parseSynthProgram("rate 8000\nlength 4\nnoise 1\nofdm 1 2 snr=40 filter=1 clip=4\n", error);
  ASSERT_TRUE(plain && shaped) << error;
  EXPECT_TRUE(shaped->items[0].ofdm.txFilter);
  EXPECT_EQ(shaped->items[0].ofdm.clipDb, 4.0);
  const auto peakToAverageDb = [](const ProgramRecording& r) {
    const ProgramBurst& b = r.bursts.at(0);
    double peak = 0, power = 0;
    for (long long i = b.start; i < b.end; ++i) {
      const double v = r.samples[static_cast<std::size_t>(i)];
      peak = std::max(peak, std::abs(v));
      power += v * v;
    }
    return 20 * std::log10(peak / std::sqrt(power / static_cast<double>(b.end - b.start)));
  };
  EXPECT_GT(peakToAverageDb(renderSynthProgram(*plain)), 8.0);
  EXPECT_LT(peakToAverageDb(renderSynthProgram(*shaped)), 6.5);  // 4 dB, and what the filter adds back
  for (const char* bad : {"clip=0", "clip=-3"}) {
    EXPECT_FALSE(parseSynthProgram(std::string("rate 8000\nlength 4\nofdm 1 2 ") + bad + "\n", error)) << bad;
    EXPECT_NE(error.find("clip"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace ofdm::test
