// The pieces of the format reader on their own: the fmt chunk decision on
// hand-made headers, the pause skipping of decoded values against the 16-bit
// reader's, and the decimation factor and filter.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "input/analysed_window.h"
#include "input/decimator.h"
#include "input/recording_parser.h"
#include "input/wave_format.h"
#include "tests/support/temp_dir.h"

namespace ofdm {
namespace {

// The whole stream through one decimator at once.
std::vector<double> decimate(std::span<const double> in, Real inputRate, int factor) {
  std::vector<double> out;
  Decimator d(inputRate, factor);
  d.process(in, out);
  d.finish(out);
  return out;
}

using test::put16;
using test::put32;
using test::putTag;

using Bytes = std::vector<std::uint8_t>;

struct Fmt {
  int tag = wave_tag::kPcm;
  int channels = 1;
  std::uint32_t rate = 8000;
  int bits = 16;
  int blockAlign = -1;    // -1: channels * bits / 8
  int subTag = -1;        // extensible: the tag in the sub-format GUID
  bool badGuid = false;   // extensible: a GUID of another family
  int declaredSize = -1;  // -1: the size of the body written
};

Bytes chunk(const char* id, const Bytes& body, int declaredSize = -1) {
  Bytes b;
  putTag(b, id);
  put32(b, static_cast<std::uint32_t>(declaredSize < 0 ? body.size() : static_cast<std::size_t>(declaredSize)));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() % 2 == 1) b.push_back(0);
  return b;
}

Bytes fmtChunk(const Fmt& f) {
  Bytes b;
  put16(b, f.tag);
  put16(b, f.channels);
  put32(b, f.rate);
  const int align = f.blockAlign >= 0 ? f.blockAlign : f.channels * f.bits / 8;
  put32(b, f.rate * static_cast<std::uint32_t>(align));
  put16(b, align);
  put16(b, f.bits);
  if (f.subTag >= 0) {
    put16(b, 22);
    put16(b, f.bits);
    put32(b, 0);
    put16(b, f.subTag);
    const Bytes suffix = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    b.insert(b.end(), suffix.begin(), suffix.end());
    if (f.badGuid) b.back() ^= 0xFF;
  }
  return chunk("fmt ", b, f.declaredSize);
}

Bytes riff(const std::vector<Bytes>& chunks) {
  Bytes b;
  putTag(b, "RIFF");
  put32(b, 0);  // never read
  putTag(b, "WAVE");
  for (const Bytes& c : chunks) b.insert(b.end(), c.begin(), c.end());
  return b;
}

const Bytes kData = chunk("data", Bytes(64, 0x10));

TEST(WaveFormat, DecisionOnTheFmtChunk) {
  using R = WaveReading;
  Fmt extensiblePcm16;
  extensiblePcm16.tag = wave_tag::kExtensible;
  extensiblePcm16.subTag = wave_tag::kPcm;
  Fmt extensibleUnknown = extensiblePcm16;
  extensibleUnknown.badGuid = true;
  Fmt extensibleShort = extensiblePcm16;
  extensibleShort.subTag = -1;  // a plain 16-byte body with the extensible tag

  struct Case {
    const char* name;
    Fmt fmt;
    R reading;
    const char* reason;
  };
  const Case cases[] = {
      {"16-bit mono PCM", {}, R::SixteenBitRules, ""},
      {"16-bit mono PCM at 20000 Hz", {.rate = 20000}, R::SixteenBitRules, ""},
      {"16-bit mono PCM above 20000 Hz", {.rate = 20001}, R::Decoder, ""},
      {"16-bit mono PCM at 44100 Hz", {.rate = 44100}, R::Decoder, ""},
      {"rate above 16 bits", {.rate = 0x7F01AC44}, R::Decoder, ""},
      {"16-bit stereo", {.channels = 2}, R::Decoder, ""},
      {"8-bit", {.bits = 8}, R::Decoder, ""},
      {"24-bit", {.channels = 2, .bits = 24}, R::Decoder, ""},
      {"32-bit", {.bits = 32}, R::Decoder, ""},
      {"float 32", {.tag = wave_tag::kFloat, .bits = 32}, R::Decoder, ""},
      {"float 64", {.tag = wave_tag::kFloat, .channels = 3, .bits = 64}, R::Decoder, ""},
      {"A-law", {.tag = wave_tag::kALaw, .bits = 8}, R::Decoder, ""},
      {"mu-law", {.tag = wave_tag::kMuLaw, .channels = 2, .bits = 8}, R::Decoder, ""},
      {"extensible 16-bit mono PCM", extensiblePcm16, R::Decoder, ""},
      {"MPEG layer 3", {.tag = 0x0055}, R::Refused, "compressed data (format tag 0x0055)"},
      {"IMA ADPCM", {.tag = 0x0011, .bits = 4}, R::Refused, "compressed data (format tag 0x0011)"},
      {"12-bit PCM", {.bits = 12, .blockAlign = 2}, R::Refused, "PCM of 12 bits per sample"},
      {"16-bit float", {.tag = wave_tag::kFloat, .bits = 16}, R::Refused, "float of 16 bits per sample"},
      {"16-bit A-law", {.tag = wave_tag::kALaw, .bits = 16}, R::Refused, "A-law of 16 bits per sample"},
      {"no channels", {.channels = 0, .bits = 24}, R::Refused, "damaged fmt chunk (no channels)"},
      {"rate 0", {.channels = 2, .rate = 0}, R::Refused, "damaged fmt chunk (sampling frequency 0 Hz)"},
      {"block align", {.channels = 2, .blockAlign = 2}, R::Refused, "damaged fmt chunk (block align 2)"},
      {"unknown sub-format", extensibleUnknown, R::Refused, "unknown extensible sub-format"},
      {"extensible cut short", extensibleShort, R::Refused, "damaged fmt chunk (extensible part cut short)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WaveInspection w = inspectWaveHeader(riff({fmtChunk(c.fmt), kData}));
    EXPECT_EQ(w.reading, c.reading);
    EXPECT_EQ(w.reason, c.reason);
    ASSERT_TRUE(w.format);
    EXPECT_EQ(w.format->samplingFrequency, c.fmt.rate);
  }
}

// Taken as recorded, 16-bit mono PCM keeps the 16-bit rules up to 55000 Hz.
TEST(WaveFormat, AsRecordedSixteenBitRulesReachFurther) {
  using R = WaveReading;
  struct Case {
    std::uint32_t rate;  // Hz
    R reading;
  };
  const Case cases[] = {{8000, R::SixteenBitRules},
                        {44100, R::SixteenBitRules},
                        {55000, R::SixteenBitRules},
                        {55001, R::Decoder},
                        {96000, R::Decoder}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(inspectWaveHeader(riff({fmtChunk({.rate = c.rate}), kData}), kHighestAsRecordedRate).reading, c.reading);
  }
}

TEST(WaveFormat, ChunkWalk) {
  using R = WaveReading;
  const Bytes stereo = fmtChunk({.channels = 2});
  const Bytes wholeFile = riff({stereo, kData});
  struct Case {
    const char* name;
    Bytes bytes;
    R reading;
    bool formatRead;
  };
  const Case cases[] = {
      {"behind an odd-sized chunk and its pad byte", riff({chunk("LIST", Bytes(7, 'x')), stereo, kData}), R::Decoder,
       true},
      {"data before fmt", riff({kData, stereo}), R::SixteenBitRules, false},
      {"no fmt chunk", riff({chunk("LIST", Bytes(8, 'x')), kData}), R::SixteenBitRules, false},
      {"fmt of 14 bytes", riff({fmtChunk({.channels = 2, .declaredSize = 14}), kData}), R::SixteenBitRules, false},
      {"file ends inside fmt", Bytes(wholeFile.begin(), wholeFile.begin() + 30), R::SixteenBitRules, false},
      {"file ends in the RIFF header", Bytes(wholeFile.begin(), wholeFile.begin() + 10), R::SixteenBitRules, false},
      {"RIFF of another form",
       [&] {
         Bytes b = wholeFile;
         b[8] = 'A';
         return b;
       }(),
       R::SixteenBitRules, false},
      {"chunk size beyond the file", riff({chunk("LIST", Bytes(4, 'x'), 0x7FFFFFF0), stereo}), R::SixteenBitRules,
       false},
      {"not RIFF", Bytes{'f', 'L', 'a', 'C', 0, 0, 0, 0x22}, R::NotRiff, false},
      {"empty file", Bytes{}, R::NotRiff, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WaveInspection w = inspectWaveHeader(c.bytes);
    EXPECT_EQ(w.reading, c.reading);
    EXPECT_EQ(w.format.has_value(), c.formatRead);
  }
  // Where the fmt chunk lies: at byte 12, or behind the chunk and its pad byte.
  EXPECT_EQ(inspectWaveHeader(wholeFile).formatOffset, 12u);
  EXPECT_EQ(inspectWaveHeader(cases[0].bytes).formatOffset, 12u + 8 + 8);
}

// The window on decoded values skips pauses exactly as the 16-bit reader
// does on the values after the "data" tag.
TEST(AnalysedWindow, SkipsPausesAsTheSixteenBitReader) {
  const auto tone = [](int n) { return static_cast<int>(std::lround(9000 * std::sin(0.41 * n))); };
  struct Case {
    const char* name;
    int quiet;  // values of magnitude below 100 at the start
    int loud;   // tone values after them
  };
  const Case cases[] = {
      {"loud from the start", 0, 998 + kSampleCount},
      {"two quiet blocks", 1998, 1000 + kSampleCount},
      {"49 quiet values make no pause", 49, 998 + kSampleCount},
      {"one value short", 0, 997 + kSampleCount},
      {"silent to the end", 20000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> values(static_cast<std::size_t>(c.quiet), -99);
    for (int i = 0; i < c.loud; ++i) values.push_back(tone(i));
    const Bytes file = test::waveFile(8000, values);
    MemoryBytes in(file);
    const ParsedRecording old = parseWaveRecording(in);

    AnalysedWindow w;
    // What the old reader takes as its first two values: the length field.
    const auto dataSize = static_cast<std::uint32_t>(2 * values.size());
    w.push(static_cast<std::int16_t>(dataSize & 0xFFFF));
    w.push(static_cast<std::int16_t>(dataSize >> 16));
    for (int v : values) w.push(v);
    EXPECT_EQ(w.full(), old.complete);
    EXPECT_EQ(w.pauseBlocks(), old.pauseBlocks);
    EXPECT_EQ(w.take(), old.samples);
  }
}

TEST(Decimation, SmallestWholeFactor) {
  struct Case {
    Real rate;
    int factor;      // to 20000 Hz or below, for the analysis
    int asRecorded;  // to 55000 Hz or below, taken as recorded
  };
  const Case cases[] = {{0, 1, 1},
                        {8000, 1, 1},
                        {20000, 1, 1},
                        {20000.5, 2, 1},
                        {22050, 2, 1},
                        {24000, 2, 1},
                        {32000, 2, 1},
                        {44100, 3, 1},
                        {48000, 3, 1},
                        {55000, 3, 1},
                        {55000.5, 3, 2},
                        {88200, 5, 2},
                        {96000, 5, 2},
                        {110000, 6, 2},
                        {110001, 6, 3},
                        {192000, 10, 4},
                        {384000, 20, 7},
                        {-5, 1, 1},
                        {std::numeric_limits<Real>::quiet_NaN(), 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(decimationFactorFor(c.rate, highestUndecimatedRate(false)), c.factor);
    EXPECT_EQ(decimationFactorFor(c.rate, highestUndecimatedRate(true)), c.asRecorded);
  }
}

// A tone in the band keeps its amplitude and its phase (no delay); a tone
// that would fold into the band is filtered away; the length is the input's
// over the factor.
TEST(Decimation, KeepsTheBandAndRemovesWhatWouldFold) {
  constexpr Real kRate = 96000;  // Hz
  constexpr int kFactor = 2;
  constexpr int kCount = 40000;
  const auto tone = [](Real hz, Real rate, int n) { return 10000 * std::sin(2 * std::numbers::pi * hz * n / rate); };
  std::vector<double> in(kCount);
  for (int n = 0; n < kCount; ++n) in[n] = tone(1500, kRate, n) + tone(30000, kRate, n);  // 30 kHz folds to 18 kHz

  // Fed in uneven pieces, as the decoder's blocks come.
  std::vector<double> out;
  Decimator d(kRate, kFactor);
  for (std::size_t at = 0; at < in.size(); at += 3001) {
    d.process(std::span<const double>(in).subspan(at, std::min<std::size_t>(3001, in.size() - at)), out);
  }
  d.finish(out);
  ASSERT_EQ(out.size(), static_cast<std::size_t>(kCount / kFactor));
  EXPECT_EQ(out, decimate(in, kRate, kFactor));

  double worst = 0;
  for (int n = 500; n < kCount / kFactor - 500; ++n) {
    worst = std::max(worst, std::abs(out[n] - tone(1500, kRate / kFactor, n)));
  }
  EXPECT_LT(worst, 1.0);  // of 10000
}

// The count of decimated values is known before the decoding: the loader
// gives it to the length field of the recording's 16-bit equivalent.
TEST(Decimation, CountIsKnownBeforehand) {
  for (const int factor : {2, 3, 4, 5, 6, 10}) {
    for (const long long n : {0LL, 1LL, 2LL, 3LL, 5LL, 9LL, 15LL, 1000LL, 1001LL, 1003LL, 1005LL, 40001LL}) {
      SCOPED_TRACE(testing::Message() << n << " values by " << factor);
      const std::vector<double> in(static_cast<std::size_t>(n), 1000.0);
      EXPECT_EQ(decimatedCount(n, factor), static_cast<long long>(decimate(in, 48000, factor).size()));
    }
  }
}

}  // namespace
}  // namespace ofdm
