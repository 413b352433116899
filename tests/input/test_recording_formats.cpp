// Recordings in every common format: one synthesized signal written in each
// sample format and channel count loads to the same samples and the same ACF
// extremum; high rates are decimated; the 16-bit rules stay as they were;
// formats that cannot be decoded are refused with the loader's message.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime_error.h"
#include "input/analysed_window.h"
#include "input/file_open.h"
#include "input/normalisation_kernel.h"
#include "input/recording_loader.h"
#include "input/recording_parser.h"
#include "input/sound_file_reader.h"
#include "tests/support/dialogue.h"
#include "tests/support/recordings.h"
#include "tests/support/temp_dir.h"
#include "timing/acf_kernel.h"
#include "tools/synth.h"

namespace ofdm {
namespace {

using test::put16;
using test::put32;
using test::putTag;
using Bytes = std::vector<std::uint8_t>;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

ParsedRecording readFile(const std::string& name, bool asRecorded = false) {
  std::unique_ptr<std::FILE, FileCloser> f(openRegularFileForReading(name));
  if (!f) throw std::runtime_error("cannot open " + name);
  return readWaveRecording(f.get(), asRecorded);
}

ParsedRecording readBytes(const Bytes& bytes, bool asRecorded = false) {
  test::writeBytes("recording.wav", bytes);
  return readFile("recording.wav", asRecorded);
}

// Overwrites four bytes with a chunk or file tag.
void retag(Bytes& b, std::size_t at, const char* tag) { std::copy(tag, tag + 4, b.begin() + static_cast<long>(at)); }

ParsedRecording oldRules(const Bytes& bytes) {
  MemoryBytes in(bytes);
  return parseWaveRecording(in);
}

// The index of the ACF extremum beyond 4 ms (the useful length + 1) of
// samples as the analysis gets them.
int acfExtremumIndex(const std::vector<Real>& samples, Real rate) {
  if (samples.size() != static_cast<std::size_t>(kSampleCount)) return -1;
  std::array<Real, kSampleCount> s;
  std::copy(samples.begin(), samples.end(), s.begin());
  normaliseInPlace(s);
  std::array<Real, kWorkSize> work;
  return computeAcf(s, rate, work, [](int) { return true; }).acfExtremumIndex;
}

// The window over the given values, with the two values of a 16-bit file's
// length field in front when `lengthField` is set: what every wave
// recording of these values loads.
std::vector<Real> windowOver(const std::vector<std::int16_t>& frames, bool lengthField) {
  AnalysedWindow w;
  if (lengthField) {
    const auto size = static_cast<std::uint32_t>(2 * frames.size());
    w.push(static_cast<std::int16_t>(size & 0xFFFF));
    w.push(static_cast<std::int16_t>(size >> 16));
  }
  for (std::int16_t v : frames) w.push(v);
  return w.take();
}

// Largest difference a format may make to a 16-bit value v.
double resolution(SampleFormat f, double v) {
  switch (f) {
    case SampleFormat::Pcm8:
      return 256;  // the low byte is dropped
    case SampleFormat::ALaw:
    case SampleFormat::MuLaw:
      return std::abs(v) / 16 + 16;  // companded: a step of 1/16 of the segment
    default:
      return 0;
  }
}

// A plain (not extensible) 24-bit PCM wave file: libsndfile writes 24 bits
// as WAVE_FORMAT_EXTENSIBLE, other programs do not.
Bytes plainPcm24(std::uint32_t rate, int channels, const std::vector<std::int16_t>& frames) {
  Bytes b;
  putTag(b, "RIFF");
  put32(b, 0);
  putTag(b, "WAVE");
  putTag(b, "fmt ");
  put32(b, 16);
  put16(b, 1);
  put16(b, channels);
  put32(b, rate);
  put32(b, rate * 3 * static_cast<std::uint32_t>(channels));
  put16(b, 3 * channels);
  put16(b, 24);
  putTag(b, "data");
  put32(b, static_cast<std::uint32_t>(3 * channels * frames.size()));
  for (std::int16_t v : frames) {
    for (int ch = 0; ch < channels; ++ch) {
      b.push_back(0x5A);  // below the 16 bits: 0x5A / 256 of a 16-bit step
      put16(b, v);
    }
  }
  return b;
}

class RecordingFormats : public testing::Test {
 protected:
  test::TempWorkDir dir;
  SynthOptions options = test::demoLikeRecording(3, 30, 0);  // 8000 Hz, useful part 144
  std::vector<std::int16_t> frames = synthesize(options).samples;
};

TEST_F(RecordingFormats, EveryFormatLoadsTheSameSamplesAndAnalysis) {
  const std::vector<Real> decoded = windowOver(frames, true);
  const int index = acfExtremumIndex(decoded, 8000);
  ASSERT_EQ(index, 145);

  struct Case {
    SampleFormat format;
    int channels;
  };
  std::vector<Case> cases;
  for (const auto f : {SampleFormat::Pcm8, SampleFormat::Pcm16, SampleFormat::Pcm24, SampleFormat::Pcm32,
                       SampleFormat::Float32, SampleFormat::Float64, SampleFormat::ALaw, SampleFormat::MuLaw}) {
    for (int channels : {1, 2}) cases.push_back({f, channels});
  }
  cases.push_back({SampleFormat::Float32, 3});  // extensible
  cases.push_back({SampleFormat::ALaw, 5});

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(sampleFormatName(c.format)) + " x" + std::to_string(c.channels));
    writeWaveFile("recording.wav", 8000, frames, c.format, c.channels);
    const ParsedRecording r = readFile("recording.wav");
    ASSERT_TRUE(r.formatError.empty()) << r.formatError;
    ASSERT_TRUE(r.complete);
    EXPECT_EQ(r.samplingFrequency, 8000);
    EXPECT_EQ(r.recordedSamplingFrequency, 8000);
    EXPECT_EQ(r.decimationFactor, 1);
    // 16-bit mono keeps the old reader, its length field among the values;
    // a decoded file counts the two values of that file's length field.
    int worse = 0;
    for (int i = 0; i < kSampleCount; ++i) {
      worse += std::abs(r.samples[i] - decoded[i]) > resolution(c.format, decoded[i]);
    }
    EXPECT_EQ(worse, 0);
    EXPECT_EQ(acfExtremumIndex(r.samples, r.samplingFrequency), index);
  }

  // Plain 24-bit, and an extra byte below the 16 bits that is kept as a fraction.
  const ParsedRecording r = readBytes(plainPcm24(8000, 2, frames));
  ASSERT_TRUE(r.complete);
  for (int i = 0; i < kSampleCount; ++i) ASSERT_EQ(r.samples[i], decoded[i] + 0x5A / 256.0) << i;
}

TEST_F(RecordingFormats, OtherAudioFilesAreDecodedToo) {
  for (const int container : {SF_FORMAT_AIFF, SF_FORMAT_FLAC, SF_FORMAT_AU}) {
    SCOPED_TRACE(container);
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 2;
    info.format = container | SF_FORMAT_PCM_16;
    std::vector<short> stereo;
    for (std::int16_t v : frames) stereo.insert(stereo.end(), {v, v});
    SNDFILE* f = sf_open("recording.wav", SFM_WRITE, &info);  // the name does not count, the contents do
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    sf_writef_short(f, stereo.data(), static_cast<sf_count_t>(frames.size()));
    sf_close(f);
    const ParsedRecording r = readFile("recording.wav");
    ASSERT_TRUE(r.complete) << r.formatError;
    EXPECT_EQ(r.samplingFrequency, 8000);
    EXPECT_EQ(r.samples, windowOver(frames, true));
  }
}

// The recordings read before keep their reader: a 16-bit mono PCM file, a
// RIFF file without a readable fmt chunk and a file of no known format load
// as the 16-bit rules load them, rate field and length field included: up to
// 20000 Hz, and up to 55000 Hz taken as recorded.
TEST_F(RecordingFormats, SixteenBitRulesStayAsTheyWere) {
  struct Case {
    std::uint32_t rate;  // Hz
    bool asRecorded;
  };
  for (const Case c : {Case{16000, false}, Case{20000, false}, Case{44100, true}, Case{55000, true}}) {
    std::vector<int> values(frames.begin(), frames.end());
    const Bytes pcm16 = test::waveFile(c.rate, values);
    Bytes noFmt = pcm16;
    retag(noFmt, 12, "LIST");  // the fmt chunk becomes some other chunk
    Bytes unknown = pcm16;
    retag(unknown, 0, "JUNK");
    Bytes cutFmt = pcm16;
    cutFmt[16] = 12;  // fmt declared shorter than its fields
    const Bytes* files[] = {&pcm16, &noFmt, &unknown, &cutFmt};
    for (std::size_t i = 0; i < std::size(files); ++i) {
      SCOPED_TRACE(testing::Message() << c.rate << " Hz, file " << i);
      const ParsedRecording old = oldRules(*files[i]);
      const ParsedRecording r = readBytes(*files[i], c.asRecorded);
      ASSERT_TRUE(r.complete);
      EXPECT_EQ(r.samplingFrequency, c.rate);
      EXPECT_EQ(r.recordedSamplingFrequency, c.rate);
      EXPECT_EQ(r.decimationFactor, 1);
      EXPECT_EQ(r.samples, old.samples);
    }
    // Cut short before the tag: a read error, as before.
    EXPECT_THROW(readBytes(Bytes(noFmt.begin(), noFmt.begin() + 38), c.asRecorded), RuntimeError);
  }
}

// Above 20000 Hz the byte reader's files are decimated too, and load what
// the same values decoded from any format load: a 16-bit mono file, one
// without a readable fmt chunk and one libsndfile does not know, at 44100
// Hz, against the same audio as 24-bit stereo.
TEST_F(RecordingFormats, SixteenBitFilesAboveTheAnalysedRateAreDecimatedToo) {
  std::vector<std::int16_t> audio;
  for (int repeat = 0; repeat < 3; ++repeat) audio.insert(audio.end(), frames.begin(), frames.end());
  writeWaveFile("pcm24.wav", 44100, audio, SampleFormat::Pcm24, 2);
  const ParsedRecording decoded = readFile("pcm24.wav");
  ASSERT_TRUE(decoded.complete);
  EXPECT_EQ(decoded.decimationFactor, 3);
  EXPECT_EQ(decoded.samplingFrequency, 14700);

  const std::vector<int> values(audio.begin(), audio.end());
  const Bytes pcm16 = test::waveFile(44100, values);
  Bytes noFmt = pcm16;
  retag(noFmt, 12, "LIST");
  Bytes unknown = pcm16;
  retag(unknown, 0, "JUNK");
  const Bytes* files[] = {&pcm16, &noFmt, &unknown};
  for (std::size_t i = 0; i < std::size(files); ++i) {
    SCOPED_TRACE(i);
    const ParsedRecording r = readBytes(*files[i]);
    ASSERT_TRUE(r.complete);
    EXPECT_EQ(r.recordedSamplingFrequency, 44100);
    EXPECT_EQ(r.samplingFrequency, 14700);
    EXPECT_EQ(r.decimationFactor, 3);
    EXPECT_EQ(r.samples, decoded.samples);
  }
}

// Some encoders write a LIST or JUNK chunk before the fmt chunk: bytes 24-25
// then belong to that chunk, and the rate is the fmt chunk's; the samples
// are those of the file without the chunk. Taken as recorded too, and above
// 20000 Hz on the decoder's path.
TEST_F(RecordingFormats, ChunkBeforeTheFormatChunkKeepsTheRate) {
  std::vector<int> values;  // long enough for a decimation by 3
  for (int repeat = 0; repeat < 3; ++repeat) values.insert(values.end(), frames.begin(), frames.end());
  const auto before = [](Bytes file, const char* id, const Bytes& body) {
    Bytes chunk;
    putTag(chunk, id);
    put32(chunk, static_cast<std::uint32_t>(body.size()));
    chunk.insert(chunk.end(), body.begin(), body.end());
    file.insert(file.begin() + 12, chunk.begin(), chunk.end());  // right after "RIFF....WAVE"
    return file;
  };
  constexpr char kInfo[] = "INFOISFT\x0e\0\0\0Lavf58.76.100";  // its final 0 ends the software's name
  const Bytes list(kInfo, kInfo + sizeof kInfo);
  struct Case {
    const char* name;
    std::uint32_t rate;  // Hz
    bool asRecorded;
    const char* id;
    Bytes body;
  };
  const Case cases[] = {
      {"LIST", 8000, false, "LIST", list},
      {"zero-filled JUNK", 8000, false, "JUNK", Bytes(28, 0)},
      {"LIST, as recorded", 44100, true, "LIST", list},
      {"LIST, decimated", 44100, false, "LIST", list},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes plain = test::waveFile(c.rate, values);
    const ParsedRecording want = readBytes(plain, c.asRecorded);
    const ParsedRecording r = readBytes(before(plain, c.id, c.body), c.asRecorded);
    ASSERT_TRUE(r.complete);
    EXPECT_EQ(r.recordedSamplingFrequency, c.rate);
    EXPECT_EQ(r.samplingFrequency, want.samplingFrequency);
    EXPECT_EQ(r.samples, want.samples);
  }
}

// The same continuous signal, 10 ms useful part and carriers 1000..3000 Hz,
// made at a high rate and at the rate it is analysed at.
SynthOptions highRateSignal(int rate, int factor) {
  SynthOptions o;
  o.rate = rate;
  o.useful = rate / 100.0;
  o.prefix = o.useful / 4;
  o.firstCarrier = 10;
  o.lastCarrier = 30;
  o.snrDb = 30;
  o.symbols = defaultSymbolCount(o.useful + o.prefix, (kSampleCount + kSynthWaveSkipReserve) * factor);
  return o;
}

TEST_F(RecordingFormats, HighRatesAreDecimated) {
  struct Case {
    int rate;
    bool asRecorded;
    int factor;
    Real analysed;
  };
  const Case cases[] = {{22050, false, 2, 11025}, {44100, false, 3, 14700}, {48000, false, 3, 16000},
                        {88200, false, 5, 17640}, {96000, false, 5, 19200}, {192000, false, 10, 19200},
                        {96000, true, 2, 48000},  {192000, true, 4, 48000}, {88200, true, 2, 44100},
                        {60000, true, 2, 30000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << (c.asRecorded ? " Hz as recorded" : " Hz"));
    writeWav("high.wav", c.rate, synthesize(highRateSignal(c.rate, c.factor)).samples);
    const auto analysedRate = static_cast<int>(c.analysed);
    writeWav("low.wav", analysedRate, synthesize(highRateSignal(analysedRate, 1)).samples);

    const ParsedRecording high = readFile("high.wav", c.asRecorded);
    const ParsedRecording low = readFile("low.wav", c.asRecorded);
    ASSERT_TRUE(high.complete);
    ASSERT_TRUE(low.complete);
    EXPECT_EQ(high.recordedSamplingFrequency, c.rate);
    EXPECT_EQ(high.samplingFrequency, c.analysed);
    EXPECT_EQ(high.decimationFactor, c.factor);
    EXPECT_EQ(low.decimationFactor, 1);
    // So far above its band the signal's ACF peak is flat on top: the
    // extremum may lie a lag before the useful length, but where the signal
    // made at the analysed rate has it.
    const int useful = static_cast<int>(std::lround(c.analysed / 100));
    const int index = acfExtremumIndex(high.samples, high.samplingFrequency);
    EXPECT_NEAR(index, useful + 1, 1);
    EXPECT_EQ(index, acfExtremumIndex(low.samples, low.samplingFrequency));
  }
}

Bytes riffWith(const std::function<void(Bytes&)>& chunks) {
  Bytes b;
  b.reserve(64);  // GCC 12 takes the first insert into an empty vector for an overflow
  putTag(b, "RIFF");
  put32(b, 0);
  putTag(b, "WAVE");
  chunks(b);
  return b;
}

void fmt(Bytes& b, int tag, int channels, int bits) {
  putTag(b, "fmt ");
  put32(b, 16);
  put16(b, tag);
  put16(b, channels);
  put32(b, 8000);
  put32(b, 8000u * static_cast<std::uint32_t>(channels * bits / 8));
  put16(b, channels * bits / 8);
  put16(b, bits);
}

TEST_F(RecordingFormats, UndecodableFilesAreRefusedWithTheReason) {
  const Bytes mp3 = riffWith([](Bytes& b) {
    fmt(b, 0x0055, 1, 0);
    putTag(b, "data");
    put32(b, 4000);
    b.resize(b.size() + 4000, 0xFF);
  });
  const Bytes noData = riffWith([](Bytes& b) { fmt(b, 1, 2, 16); });
  const auto floats = [](float odd) {
    return riffWith([odd](Bytes& b) {
      fmt(b, 3, 1, 32);
      putTag(b, "data");
      put32(b, 4 * 3000);
      for (int i = 0; i < 3000; ++i) {
        const float v = i == 1234 ? odd : 0.5f;
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        put32(b, bits);
      }
    });
  };
  const Bytes notANumber = floats(std::numeric_limits<float>::quiet_NaN());
  const Bytes infinite = floats(-std::numeric_limits<float>::infinity());
  const Bytes huge = floats(1e36f);
  struct Case {
    const char* name;
    const Bytes* bytes;
    const char* message;  // its start
  };
  const Case cases[] = {
      {"compressed", &mp3, "Input file format can not be decoded: compressed data (format tag 0x0055)"},
      {"no data chunk", &noData, "Input file format can not be decoded: damaged file"},
      {"not a number", &notANumber, "Input file format can not be decoded: damaged data (not a number)"},
      {"infinite", &infinite, "Input file format can not be decoded: damaged data (a value out of range)"},
      {"huge", &huge, "Input file format can not be decoded: damaged data (a value out of range)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedRecording r = readBytes(*c.bytes);
    EXPECT_FALSE(r.complete);
    EXPECT_TRUE(r.samples.empty());
    EXPECT_EQ(r.formatError.substr(0, std::strlen(c.message)), c.message);
    EXPECT_LE(r.formatError.size(), 79u);
  }
}

TEST_F(RecordingFormats, LoaderScreens) {
  struct Case {
    const char* name;
    std::function<void()> write;
    std::vector<std::string> screen;
    bool loaded;
  };
  const Case cases[] = {
      {"decimated",
       [] { writeWav("DATAOFDM.WAV", 96000, synthesize(highRateSignal(96000, 5)).samples); },
       {" Recorded at 96000 Hz, decimated by 5 to 19200 Hz for the analysis", " WAV-file read processing, please wait"},
       true},
      {"too small after decimation",
       [] { writeWav("DATAOFDM.WAV", 96000, std::vector<std::int16_t>(12000, 5000)); },
       {" Recorded at 96000 Hz, decimated by 5 to 19200 Hz for the analysis", " WAV-file read processing, please wait",
        "Input file too small. Press any key for exit"},
       false},
      {"compressed",
       [] {
         test::writeBytes("DATAOFDM.WAV", riffWith([](Bytes& b) {
                            fmt(b, 0x0011, 1, 4);
                            putTag(b, "data");
                            put32(b, 0);
                          }));
       },
       {"", " WAV-file read processing, please wait",
        "Input file format can not be decoded: compressed data (format tag 0x0011)", "Press any key for exit"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempWorkDir inner;
    c.write();
    const auto before = test::readBytes("DATAOFDM.WAV");
    test::ScriptedDialogue d;
    d.keys.type("Yx");
    loadRecording(d.analyser);
    EXPECT_EQ(d.state->exitRequested, !c.loaded);
    // Row by row as far as the case says; the too-small message may have
    // rows of detail below it.
    for (std::size_t r = 0; r < c.screen.size(); ++r) EXPECT_EQ(d.row(static_cast<int>(r + 1)), c.screen[r]) << r;
    if (c.loaded) {
      EXPECT_EQ(d.state->samplingFrequency, 19200);
    } else {
      EXPECT_EQ(d.console.readKey(), 'x');  // the exit key is left unread
    }
    EXPECT_EQ(test::readBytes("DATAOFDM.WAV"), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), 1);
  }
}

TEST_F(RecordingFormats, WholeRecording) {
  const std::vector<Real> all(frames.begin(), frames.end());
  writeWaveFile("mono.wav", 8000, frames, SampleFormat::Pcm16, 1);
  writeWaveFile("stereo.wav", 8000, frames, SampleFormat::Float32, 2);
  writeWav("high.wav", 96000, frames);
  const std::string text = "9600 Hz\n1\n\n -2 comment\n3.5\n";
  test::writeBytes("rec.TXT", Bytes(text.begin(), text.end()));
  std::vector<int> values(frames.begin(), frames.end());
  Bytes noFmt = test::waveFile(8000, values);
  retag(noFmt, 12, "LIST");
  test::writeBytes("nofmt.wav", noFmt);
  test::writeBytes("mp3.wav", riffWith([](Bytes& b) { fmt(b, 0x0055, 1, 0); }));

  struct Case {
    const char* path;
    Real rate;
    std::vector<Real> samples;
    const char* error;
  };
  const Case cases[] = {
      {"mono.wav", 8000, all, ""},
      {"stereo.wav", 8000, all, ""},
      {"high.wav", 96000, all, ""},  // never decimated
      {"rec.TXT", 9600, {1, -2, 3.5}, ""},
      {"nofmt.wav", 8000, all, ""},
      {"missing.wav", 0, {}, "Input file oppening error, verify the file preparing, please"},
      {"mp3.wav", 0, {}, "Input file format can not be decoded: compressed data (format tag 0x0055)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const WholeRecording w = readWholeRecording(c.path);
    EXPECT_EQ(w.error, c.error);
    EXPECT_EQ(w.samplingFrequency, c.rate);
    EXPECT_EQ(w.samples, c.samples);
  }
}

}  // namespace
}  // namespace ofdm
