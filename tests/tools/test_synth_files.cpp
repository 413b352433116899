// File formats, the command-line parser and the ofdm-synth executable: wave header
// bytes, text layout, refused parameters, and one round trip through the binary
// whose wave file must survive the analyser's pause skipping with 7850 samples.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tools/synth.h"

namespace ofdm {
namespace {

namespace fs = std::filesystem;

// A fresh directory per test, removed afterwards.
class TempDir {
 public:
  // mkdtemp overwrites the six X characters in the buffer it is given, so the pattern is a
  // writable std::string and path_ is copied from it only after the call. Until then the string
  // still names a directory that does not exist.
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "ofdm-synth-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  // The error_code overload reports a failed removal through ec instead of throwing a
  // filesystem_error. An exception leaving a destructor would end the whole test run. The result
  // is ignored, so a leftover directory does not fail a test.
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // Only joins the names and creates nothing on disk. The tests rely on this: dir / "missing" /
  // "a.wav" points into a directory that does not exist, which is how they provoke a write error.
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// istreambuf_iterator takes the raw characters without skipping whitespace, which formatted
// reading would do and so lose bytes such as 0x20 or 0x0A. A file that cannot be opened gives an
// empty vector, so callers check the size before they index.
std::vector<std::uint8_t> readBytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// A missing file and an empty file both give an empty string. A check that the text is empty
// therefore does not prove that the file exists.
std::string readText(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Reads a little-endian unsigned field by starting at its last byte, the most significant. The
// bytes 44 AC give 0xAC = 172 first, then 172 * 256 + 68 = 44100. There is no bounds check, so the
// caller must know that at + bytes lies within the vector; four bytes are the most that fit the
// result.
unsigned le(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
  unsigned v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v * 256 + b[at + i];
  return v;
}

// The command line with the library's figures in front (the command's own
// defaults are the demo's), so the cases below read against them.
SynthParse parseArgs(std::vector<const char*> args) {
  // The first element stands in for argv[0], so the vector must stay in front of the case's
  // arguments. An option given in both places then comes a second time, and the tests expect the
  // later value to win: "--useful 88.6" after "--useful 64" gives 88.6.
  const std::vector<const char*> library = {"ofdm-synth", "--useful", "64",        "--carriers", "8-20",   "--full-grid",
                                            "--no-noise", "--silence", "0",        "--seed",     "1"};
  args.insert(args.begin(), library.begin(), library.end());
  return parseSynthArgs(static_cast<int>(args.size()), args.data());
}

// Calls parseSynthArgs directly, because parseArgs would put its own useful part, carriers, grid,
// noise and silence in front and hide the defaults checked here.
TEST(SynthArgs, WithoutOptionsTheDemoCase) {
  const char* argv[] = {"ofdm-synth", "--out", "x.wav"};
  const auto p = parseSynthArgs(3, argv);
  ASSERT_TRUE(p.command) << p.error;
  const SynthOptions& o = p.command->options;
  EXPECT_EQ(o.rate, 8000);
  EXPECT_EQ(o.useful, 144);
  EXPECT_EQ(o.prefix, 16);
  EXPECT_EQ(o.firstCarrier, 10);
  EXPECT_EQ(o.lastCarrier, 45);
  EXPECT_TRUE(o.halfGrid);
  EXPECT_EQ(o.snrDb, 25.0);
  EXPECT_EQ(o.silence, 400);
}

TEST(SynthFiles, WaveHeaderAndSamples) {
  // Both ends of the 16-bit range and a small negative value, so that a lost sign or a clipped
  // extreme shows up. Six samples make 12 data bytes and a file of 44 + 12 = 56 bytes.
  const std::vector<std::int16_t> samples = {0, 1, -1, 32767, -32768, 300};
  const auto b = wavBytes(44100, samples);
  ASSERT_EQ(b.size(), 44u + 2 * samples.size());
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  // The RIFF size leaves out the tag and the size field themselves: 56 - 8 = 48 = 36 + 12.
  EXPECT_EQ(le(b, 4, 4), 36u + 12u);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(le(b, 16, 4), 16u);  // fmt chunk size
  EXPECT_EQ(le(b, 20, 2), 1u);   // PCM
  EXPECT_EQ(le(b, 22, 2), 1u);   // mono
  // These two bytes are compared directly, not through le(), so the byte order is checked
  // independently of the helper.
  EXPECT_EQ(b[24], 0x44);        // 44100 = 0xAC44, low byte first
  EXPECT_EQ(b[25], 0xAC);
  EXPECT_EQ(le(b, 24, 4), 44100u);
  EXPECT_EQ(le(b, 28, 4), 88200u);  // byte rate
  EXPECT_EQ(le(b, 32, 2), 2u);      // block align
  EXPECT_EQ(le(b, 34, 2), 16u);     // bits per sample
  EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
  EXPECT_EQ(le(b, 40, 4), 12u);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // le() returns an unsigned value, and the cast brings the sign back: -1 is stored as FF FF,
    // read as 65535 and cast to -1.
    EXPECT_EQ(static_cast<std::int16_t>(le(b, 44 + 2 * i, 2)), samples[i]) << i;
  }
}

// The rate takes the first line and each sample one line after it. The last line ends with a
// newline too, which the line count in the round trip below depends on.
TEST(SynthFiles, TextLayout) {
  EXPECT_EQ(txtText(9600, std::vector<std::int16_t>{5, -32768, 0, 32767}), "9600\n5\n-32768\n0\n32767\n");
}

TEST(SynthFiles, WritersPutTheBytesIntoTheFileOrThrow) {
  TempDir dir;
  const auto r = synthesize(SynthOptions{});
  writeWav((dir / "a.wav").string(), 8000, r.samples);
  writeTxt((dir / "a.txt").string(), 8000, r.samples);
  EXPECT_EQ(readBytes(dir / "a.wav"), wavBytes(8000, r.samples));
  EXPECT_EQ(readText(dir / "a.txt"), txtText(8000, r.samples));
  // The writers must not create the missing parent directory. They have to throw, or a caller
  // would take a lost file for a written one.
  EXPECT_THROW(writeWav((dir / "missing" / "a.wav").string(), 8000, r.samples), std::runtime_error);
  EXPECT_THROW(writeTxt((dir / "missing" / "a.txt").string(), 8000, r.samples), std::runtime_error);
}

// Every sample format and channel count in the fmt chunk; the extensible
// header for more than two channels or PCM wider than 16 bits.
TEST(SynthFiles, WaveFormatsAndChannels) {
  TempDir dir;
  const std::vector<std::int16_t> samples = {0, 1000, -1000, 32767, -32768};
  struct Case {
    SampleFormat format;
    int channels;
    unsigned tag;  // of the fmt chunk, or of its sub-format when extensible
    unsigned bits;
    bool extensible;
  };
  // The pairs cross the limits of the extensible header: 16-bit PCM keeps the plain header with
  // two channels and needs the extensible one with three, 24-bit PCM needs it even in mono, while
  // 32-bit and 64-bit float do not, for all their width.
  const Case cases[] = {
      {SampleFormat::Pcm8, 1, 1, 8, false},     {SampleFormat::Pcm16, 2, 1, 16, false},
      {SampleFormat::Pcm24, 1, 1, 24, true},    {SampleFormat::Pcm32, 2, 1, 32, true},
      {SampleFormat::Float32, 1, 3, 32, false}, {SampleFormat::Float64, 2, 3, 64, false},
      {SampleFormat::ALaw, 1, 6, 8, false},     {SampleFormat::MuLaw, 2, 7, 8, false},
      {SampleFormat::Pcm16, 3, 1, 16, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(sampleFormatName(c.format)) + " x" + std::to_string(c.channels));
    EXPECT_EQ(sampleFormatFromName(sampleFormatName(c.format)), c.format);
    const auto path = dir / "f.wav";
    writeWaveFile(path.string(), 96000, samples, c.format, c.channels);
    const auto b = readBytes(path);
    // 46 bytes is the least that lets the two-byte read at offset 44 below stay inside the vector.
    ASSERT_GE(b.size(), 46u);
    ASSERT_EQ(std::string(b.begin() + 12, b.begin() + 16), "fmt ");
    EXPECT_EQ(le(b, 20, 2), c.extensible ? 0xFFFEu : c.tag);
    EXPECT_EQ(le(b, 22, 2), static_cast<unsigned>(c.channels));
    EXPECT_EQ(le(b, 24, 4), 96000u);
    EXPECT_EQ(le(b, 34, 2), c.bits);
    // The fmt data begins at byte 20, and the sub-format identifier lies 24 bytes into it, at 44.
    // Its first two bytes carry the tag that the plain header holds at byte 20.
    if (c.extensible) {
      EXPECT_EQ(le(b, 44, 2), c.tag);
    }
  }
  // 16-bit mono is the canonical file.
  writeWaveFile((dir / "m.wav").string(), 8000, samples, SampleFormat::Pcm16, 1);
  EXPECT_EQ(readBytes(dir / "m.wav"), wavBytes(8000, samples));
  EXPECT_THROW(writeWaveFile((dir / "missing" / "a.wav").string(), 8000, samples, SampleFormat::Float32, 2),
               std::runtime_error);
}

TEST(SynthArgs, FormatAndChannelsOfAWaveFile) {
  // Mixes "--name value" with "--name=value" and an upper-case extension, so both spellings and
  // the case-blind choice of a wave file are exercised together.
  const auto p = parseArgs({"--format", "ulaw", "--channels=4", "--rate", "192000", "--out", "x.WAV"});
  ASSERT_TRUE(p.command) << p.error;
  EXPECT_EQ(p.command->format, SampleFormat::MuLaw);
  EXPECT_EQ(p.command->channels, 4);
  EXPECT_EQ(parseArgs({"--out", "x.wav"}).command->format, SampleFormat::Pcm16);
  for (const std::vector<const char*>& refused : {std::vector<const char*>{"--format", "mp3"},
                                                  {"--format", "PCM16"},
                                                  {"--channels", "0"},
                                                  {"--channels", "17"},
                                                  {"--channels", "two"}}) {
    SCOPED_TRACE(refused[1]);
    auto args = refused;
    // A valid wave output is added to each pair, so a refusal can come only from the format or
    // channel value, not from a missing "--out" or a text file.
    args.insert(args.end(), {"--out", "x.wav"});
    EXPECT_FALSE(parseArgs(args).command);
  }
}

TEST(SynthFiles, TruthJsonFields) {
  SynthOptions o;
  o.halfGrid = true;
  o.modulation = SynthModulation::Qam16;
  o.useful = 64.5;
  const auto r = synthesize(o);
  const auto j = nlohmann::json::parse(truthJson(r.truth));
  EXPECT_EQ(j["rate"], 8000);
  EXPECT_EQ(j["useful"], 64.5);
  EXPECT_EQ(j["prefix"], 16.0);
  EXPECT_EQ(j["symbol"], 80.5);
  // 8000 / 64.5 has no exact binary form, so this comparison allows a few units in the last place.
  // The lengths around it, such as 64.5 + 16 = 80.5, are exact and compared as such.
  EXPECT_DOUBLE_EQ(j["spacing"].get<double>(), 8000 / 64.5);
  EXPECT_EQ(j["channelShift"], 0.5);
  EXPECT_EQ(j["firstCarrier"], 8);
  EXPECT_EQ(j["lastCarrier"], 20);
  EXPECT_EQ(j["modulation"], "qam16");
  EXPECT_EQ(j["samples"], r.samples.size());
}

TEST(SynthArgs, AcceptedCommandLines) {
  {
    const auto p = parseArgs({"--out", "x.TXT"});
    ASSERT_TRUE(p.command) << p.error;
    EXPECT_FALSE(p.command->wave);
    // A symbol is 64 + 16 = 80 samples and the silence is 0; 7850 / 80 = 98.125 rounds up to 99,
    // and 10 more make 109.
    EXPECT_EQ(p.command->options.symbols, 109);  // ceil(7850 / 80) + 10
  }
  {
    // Wave output keeps the reserve for the loader's pause skipping.
    const auto p = parseArgs({"--out", "x.WaV"});
    ASSERT_TRUE(p.command) << p.error;
    EXPECT_TRUE(p.command->wave);
    // The wave reserve adds 2000 samples to the 7850: 9850 / 80 = 123.125 rounds up to 124, plus
    // 10 is 134.
    EXPECT_EQ(p.command->options.symbols, 134);  // ceil(9850 / 80) + 10
  }
  {
    // Values that start with a minus sign must be read as values, not as options. The seed is 2^64
    // - 1, which a signed integer or a double could not hold exactly.
    const auto p =
        parseArgs({"--rate=9600", "--useful",    "88.6",         "--prefix", "64",        "--carriers",
                   "3-43",        "--half-grid", "--modulation", "apsk16",   "--symbols", "5",
                   "--amplitude", "2000.5",      "--snr",        "-3",       "--silence", "12",
                   "--dc",        "-40",         "--offset",     "-2.5",     "--seed",    "18446744073709551615",
                   "--out",       "r.wav"});
    ASSERT_TRUE(p.command) << p.error;
    const SynthOptions& o = p.command->options;
    EXPECT_EQ(o.rate, 9600);
    EXPECT_EQ(o.useful, 88.6);
    EXPECT_EQ(o.prefix, 64.0);
    EXPECT_EQ(o.firstCarrier, 3);
    EXPECT_EQ(o.lastCarrier, 43);
    EXPECT_TRUE(o.halfGrid);
    EXPECT_EQ(o.modulation, SynthModulation::Apsk16);
    EXPECT_EQ(o.symbols, 5);
    EXPECT_EQ(o.amplitude, 2000.5);
    EXPECT_EQ(o.snrDb, -3.0);
    EXPECT_EQ(o.silence, 12);
    EXPECT_EQ(o.dc, -40.0);
    EXPECT_EQ(o.offset, -2.5);
    EXPECT_EQ(o.seed, 18446744073709551615ULL);
    EXPECT_EQ(p.command->outPath, "r.wav");
  }
  EXPECT_TRUE(parseArgs({"--help"}).help);
}

TEST(SynthArgs, RefusedCommandLines) {
  struct Case {
    std::vector<const char*> args;  // after "--out x.txt"
    bool accepted;
  };
  // With 64 useful samples at 8000 Hz the spacing is 125 Hz, and the highest carrier must stay
  // below 4000 Hz: 31.5 x 125 = 3937.5 passes, 32.5 x 125 = 4062.5 does not. The prefix may equal
  // the useful part, 64, but not exceed it.
  const Case cases[] = {
      {{"--carriers", "8-32"}, false},                   // 32 x 125 Hz = 4000 Hz, half the rate
      {{"--carriers", "8-31", "--half-grid"}, true},     // 3937.5 Hz
      {{"--carriers", "8-32", "--offset", "-1"}, true},  // 3999 Hz
      {{"--carriers", "8-32", "--half-grid"}, false},
      {{"--offset", "-1000"}, false},  // lowest carrier at 0 Hz
      {{"--carriers", "20-8"}, false},
      {{"--prefix", "64"}, true},
      {{"--prefix", "64.5"}, false},
      {{"--prefix", "-1"}, false},
      {{"--useful", "0"}, false},
      {{"--useful", "1e300", "--prefix", "0"}, false},
      {{"--useful", "90000", "--carriers", "1-5000"}, false},
      {{"--rate", "0"}, false},
      {{"--rate", "192000"}, true},
      {{"--rate", "192001"}, false},
      {{"--format", "pcm16"}, false},  // a text file has no sample format
      {{"--channels", "1"}, false},
      {{"--rate", "8000.5"}, false},
      {{"--rate", "8k"}, false},
      {{"--useful", "abc"}, false},
      {{"--useful", "nan"}, false},
      {{"--snr", "inf"}, false},
      {{"--seed", "-1"}, false},
      {{"--carriers", "8-"}, false},
      {{"--symbols", "0"}, false},
      {{"--silence", "-5"}, false},
      {{"--amplitude", "0"}, false},
      {{"--amplitude", "32767"}, true},
      {{"--amplitude", "40000"}, false},
      {{"--modulation", "qpsk"}, true},
      {{"--modulation", "16qam"}, false},
      {{"--clip", "6"}, true},
      {{"--clip", "0"}, false},
      {{"--clip", "-3"}, false},
      {{"--tx-filter"}, true},
      {{"--tx-filter=1"}, false},
      {{"--edge-pilots"}, false},  // no pilot symbols to put them on
      {{"--edge-pilots", "--pilot-symbol-every", "5"}, true},
      {{"--edge-pilots", "--pilot-every", "5", "--carriers", "0-20", "--full-grid"}, false},
      {{"--edge-pilots", "--pilot-every", "5", "--carriers", "8-71", "--half-grid"}, false},  // 72.5 x 55.6 Hz
      {{"--foo", "1"}, false},
      {{"--half-grid=1"}, false},
      {{"stray"}, false},
      {{"--rate"}, false},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const char* a : c.args) trace += std::string(a) + " ";
    SCOPED_TRACE(trace);
    auto args = c.args;
    // The output goes in front so that the case's own arguments stay last. Appended instead,
    // "--out" would follow the lone "--rate" and could be taken for its value, and the case would
    // no longer test a missing one.
    args.insert(args.begin(), {"--out", "x.txt"});
    const auto p = parseArgs(args);
    EXPECT_EQ(p.command.has_value(), c.accepted);
    // A refusal must also carry a message, and an accepted line must leave none.
    EXPECT_EQ(p.error.empty(), c.accepted);
  }
  EXPECT_FALSE(parseArgs({"--rate", "8000"}).command);  // no --out
  EXPECT_FALSE(parseArgs({"--out"}).command);
}

// The wave loader's pause skipping: after the "data" tag the length field counts as
// two values; blocks of 1000 values with 50 or more below 100 in magnitude are
// dropped, and so is the first loud one. Returns the values left after it.
long long valuesLeftAfterPauseSkip(const std::vector<std::uint8_t>& wav) {
  std::vector<int> values;
  // Starts at byte 40, the length field of the canonical 44-byte header, so its four bytes become
  // the first two values and shift every block by two samples. A longer header would break this
  // offset.
  for (std::size_t at = 40; at + 1 < wav.size(); at += 2) {
    values.push_back(static_cast<std::int16_t>(wav[at] | (wav[at + 1] << 8)));
  }
  std::size_t pos = 0;
  for (;;) {
    // Fewer than 1000 values left means no loud block was found. The -1 fails the caller's
    // minimum, just as too short a recording would.
    if (pos + 1000 > values.size()) return -1;
    int quiet = 0;
    for (std::size_t i = pos; i < pos + 1000; ++i) quiet += std::abs(values[i]) < 100;
    // Moves on before the test, so the loud block that ends the loop is dropped as well.
    pos += 1000;
    if (quiet < 50) break;
  }
  return static_cast<long long>(values.size() - pos);
}

int runShell(const std::string& command) {
  // std::system returns a wait status, not the exit code. A shell that did not exit normally gives
  // -1, which matches neither the 0 nor the 2 expected below.
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SynthCli, RoundTripThroughTheExecutable) {
  const char* buildDir = std::getenv("OFDM_BUILD_DIR");
  if (buildDir == nullptr) GTEST_SKIP() << "OFDM_BUILD_DIR (the build tree with ofdm-synth) is not set; ctest sets it";
  const std::string binary = (fs::path(buildDir) / "tools" / "ofdm-synth").string();
  TempDir dir;
  const auto out = [&](const char* name) { return "'" + (dir / name).string() + "'"; };

  // Silence of 950 samples: the first block stays quiet, and the signal block after
  // it is dropped as the first loud one, the worst case for the default length.
  for (const char* file : {"DATAOFDM.WAV", "second.wav"}) {
    ASSERT_EQ(runShell("'" + binary + "' --silence 950 --out " + out(file) + " > " + out("truth.json")), 0);
  }
  const auto wav = readBytes(dir / "DATAOFDM.WAV");
  // Two runs with the same arguments must give identical bytes, whatever the file is called. Both
  // write truth.json, so the copy read next is from the second run and is valid for either file.
  EXPECT_EQ(wav, readBytes(dir / "second.wav"));
  const auto truth = nlohmann::json::parse(readText(dir / "truth.json"));
  EXPECT_EQ(truth["samples"].get<std::size_t>(), (wav.size() - 44) / 2);
  EXPECT_EQ(truth["rate"], 8000);
  // Two blocks are dropped, 2000 values, two of them from the length field. At least 9848 samples
  // must therefore have been written for 7850 to remain.
  EXPECT_GE(valuesLeftAfterPauseSkip(wav), 7850);

  ASSERT_EQ(runShell("'" + binary + "' --seed 2 --out " + out("DATAOFDM.TXT") + " > " + out("truth.json")), 0);
  const std::string txt = readText(dir / "DATAOFDM.TXT");
  EXPECT_EQ(txt.substr(0, 5), "8000\n");
  EXPECT_EQ(std::count(txt.begin(), txt.end(), '\n'),
            nlohmann::json::parse(readText(dir / "truth.json"))["samples"].get<long>() + 1);

  ASSERT_EQ(runShell("'" + binary + "' --format float32 --channels 2 --rate 96000 --out " + out("f.wav") + " > " +
                     out("truth.json")),
            0);
  const auto f = readBytes(dir / "f.wav");
  EXPECT_EQ(le(f, 20, 2), 3u);  // float
  EXPECT_EQ(le(f, 22, 2), 2u);
  EXPECT_EQ(le(f, 24, 4), 96000u);

  // Refusals: exit code 2, a message on stderr, nothing on stdout.
  for (const std::string& args :
       {"--carriers 8-80 --out " + out("x.txt"), "--bogus --out " + out("x.txt"), "--out " + out("missing/x.wav"),
        "--format float32 --out " + out("x.txt"), "--channels 2 --out " + out("missing/x.wav")}) {
    SCOPED_TRACE(args);
    // The shell empties both redirect files before each run, so the checks below see only this
    // run's output and not that of the case before.
    EXPECT_EQ(runShell("'" + binary + "' " + args + " > " + out("stdout") + " 2> " + out("stderr")), 2);
    EXPECT_TRUE(readText(dir / "stdout").empty());
    EXPECT_FALSE(readText(dir / "stderr").empty());
  }
}

}  // namespace
}  // namespace ofdm
