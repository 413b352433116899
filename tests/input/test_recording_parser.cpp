// Recording formats: what the parsers make of wave and text files.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "core/runtime_error.h"
#include "input/recording_parser.h"
#include "tests/support/temp_dir.h"

namespace ofdm {
namespace {

using namespace std::string_literals;
using test::put16;
using test::put32;
using test::putTag;
using test::waveFile;

// A loud tone (amplitude 10000), value n of a running index.
int tone(int n) { return static_cast<int>(std::lround(10000 * std::sin(0.37 * n))); }

std::vector<int> toneValues(int count, int from = 0) {
  std::vector<int> v;
  for (int i = 0; i < count; ++i) v.push_back(tone(from + i));
  return v;
}

ParsedRecording parseWave(const std::vector<std::uint8_t>& bytes) {
  MemoryBytes in(bytes);
  return parseWaveRecording(in);
}

ParsedRecording parseText(const std::string& text) {
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  MemoryBytes in(bytes);
  return parseTextRecording(in);
}

// With a loud start, the first block (length field + 998 data values) is
// dropped, so samples[1] is data value 999.
TEST(WaveRecording, LoadsAfterTheFirstLoudBlock) {
  auto values = toneValues(998 + kSampleCount);
  auto r = parseWave(waveFile(8000, values));
  ASSERT_TRUE(r.complete);
  EXPECT_EQ(r.samplingFrequency, 8000);
  ASSERT_EQ(r.samples.size(), static_cast<std::size_t>(kSampleCount));
  EXPECT_EQ(r.samples.front(), values[998]);
  EXPECT_EQ(r.samples.back(), values.back());
}

TEST(WaveRecording, RateIsTheLowHalfOfTheRateField) {
  auto values = toneValues(998 + kSampleCount);
  auto bytes = waveFile(44100, values);
  EXPECT_EQ(parseWave(bytes).samplingFrequency, 44100);
  bytes[26] = 0x01;  // 0x1AC44: the high half never counts
  bytes[27] = 0x7F;
  EXPECT_EQ(parseWave(bytes).samplingFrequency, 44100);
}

TEST(WaveRecording, TagIsFoundBehindOtherChunksAndPartialMatches) {
  auto values = toneValues(998 + kSampleCount);
  const auto plain = parseWave(waveFile(8000, values)).samples;

  struct Case {
    const char* name;
    std::string chunkBody;  // body of a LIST chunk placed before "data"
  };
  const Case cases[] = {
      // A string literal: a const char* would end the body at its first NUL.
      {"LIST chunk", "INFOISFT\x06\0\0\0synth\0"s},
      {"lone d before the tag", std::string("INFOabcd", 8)},
      {"d a before the tag", std::string("INFOabda", 8)},
      {"dat before the tag", std::string("INFOadat", 8)},
  };
  ASSERT_EQ(cases[0].chunkBody.size(), 18u);  // INFO, ISFT, its length 6 and "synth\0"
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> chunk;
    putTag(chunk, "LIST");
    put32(chunk, static_cast<std::uint32_t>(c.chunkBody.size()));
    chunk.insert(chunk.end(), c.chunkBody.begin(), c.chunkBody.end());
    auto r = parseWave(waveFile(8000, values, chunk));
    ASSERT_TRUE(r.complete);
    EXPECT_EQ(r.samples, plain);
  }
}

TEST(WaveRecording, QuietBlocksAreSkipped) {
  // 1998 silent data values: with the two length values they fill two quiet
  // blocks; values 2001..3000 are the first loud block, dropped too; so
  // samples[1] is value 3001 after the tag, the 2999th data sample.
  std::vector<int> values(1998, 7);
  auto loud = toneValues(1000 + kSampleCount);
  values.insert(values.end(), loud.begin(), loud.end());
  auto r = parseWave(waveFile(8000, values));
  ASSERT_TRUE(r.complete);
  EXPECT_EQ(r.samples[0], values[2998]);
}

TEST(WaveRecording, TooSmallCases) {
  struct Case {
    const char* name;
    std::vector<int> values;
    bool dropLastByte;
  };
  auto exact = toneValues(998 + kSampleCount);
  auto oneShort = toneValues(998 + kSampleCount - 1);
  const Case cases[] = {
      {"silent to the end", std::vector<int>(20000, 0), false},
      {"one sample short", oneShort, false},
      {"ends inside the last sample", exact, true},
      {"ends during the first block", toneValues(500), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = waveFile(8000, c.values);
    if (c.dropLastByte) bytes.pop_back();
    EXPECT_FALSE(parseWave(bytes).complete);
  }
  EXPECT_TRUE(parseWave(waveFile(8000, exact)).complete);
}

TEST(WaveRecording, HeaderCutShortIsAReadError) {
  auto bytes = waveFile(8000, toneValues(10));
  for (std::size_t cut : {std::size_t{10}, std::size_t{30}, std::size_t{38}}) {
    SCOPED_TRACE(cut);
    std::vector<std::uint8_t> part(bytes.begin(), bytes.begin() + static_cast<long>(cut));
    try {
      parseWave(part);
      FAIL() << "no error";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.code(), 100);
    }
  }
}

std::string textFile(int count, bool finalLineBreak, const std::string& lineStart = "") {
  std::string t = "8000\r\n";
  for (int i = 1; i <= count; ++i) {
    t += lineStart + std::to_string(i % 50 - 25);
    if (i < count || finalLineBreak) t += "\r\n";
  }
  return t;
}

TEST(TextRecording, SampleCountBoundary) {
  struct Case {
    const char* name;
    std::string text;
    bool complete;
  };
  const Case cases[] = {
      {"7850 values with final line break", textFile(7850, true), true},
      {"7850 values without final line break", textFile(7850, false), true},
      {"7849 values", textFile(7849, true), false},
      {"7849 values and empty lines", textFile(7849, true) + "\r\n\r\n  \r\n", false},
      {"empty file", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parseText(c.text);
    EXPECT_EQ(r.complete, c.complete);
    if (c.complete) {
      EXPECT_EQ(r.samplingFrequency, 8000);
      EXPECT_EQ(r.samples[0], -24);
      EXPECT_EQ(r.samples[7849], 7850 % 50 - 25);
    }
  }
}

TEST(TextRecording, BlanksEmptyLinesCommentsAndEndOfFileMark) {
  std::string t = "  9600.0 Hz sampling\n\n";
  for (int i = 1; i <= kSampleCount; ++i) {
    t += (i % 2 ? "\t " : "") + std::string(i == 5 ? "-1.5e2" : "3") + (i % 3 ? " comment 99" : "") + "\n";
    if (i % 7 == 0) t += "\n";
  }
  auto r = parseText(t);
  ASSERT_TRUE(r.complete);
  EXPECT_EQ(r.samplingFrequency, 9600);
  EXPECT_EQ(r.samples[4], -150);
  EXPECT_EQ(r.samples[5], 3);

  // Ctrl-Z ends the file as its physical end does.
  auto cut = textFile(7850, true);
  cut.insert(cut.size() - 10, "\x1a");
  EXPECT_FALSE(parseText(cut).complete);
}

TEST(TextRecording, ValueThatIsNotANumberIsAFormatError) {
  for (const char* bad : {"8000\n12x\n", "abc\n1\n", "8000\n1,5\n"}) {
    SCOPED_TRACE(bad);
    try {
      parseText(bad);
      FAIL() << "no error";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.code(), 106);
    }
  }
}

TEST(TextRecording, ValuesBeyondTheRangeOfTheFormatAreFormatErrors) {
  // The bound is the largest 6-byte real, (2 - 2^-39) * 2^126 = 1.70141183460314...e38,
  // for the frequency line and the samples alike.
  struct Case {
    const char* token;
    bool accepted;
  };
  const Case cases[] = {
      {"1.7014118346031e38", true},
      {"-1.7014118346031e38", true},
      {"1.7014118346032e38", false},
      {"-1.7014118346032e38", false},
      {"1e39", false},
      {"1e308", false},
      {"-1e400", false},
      {"1e-400", true},  // underflow is a (tiny) number
  };
  for (const Case& c : cases) {
    for (const bool asFrequency : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.token << (asFrequency ? " as frequency" : " as sample"));
      std::string text = asFrequency ? std::string(c.token) + "\n" : "8000\n"s + c.token + "\n";
      for (int i = 0; i < kSampleCount; ++i) text += "1\n";
      if (c.accepted) {
        EXPECT_TRUE(parseText(text).complete);
        continue;
      }
      try {
        parseText(text);
        FAIL() << "accepted";
      } catch (const RuntimeError& e) {
        EXPECT_EQ(e.code(), 106);
      }
    }
  }
}

// Editors on some systems start a text file with a UTF-8 byte-order mark:
// it is skipped at the very start of the file, and only there.
TEST(TextRecording, ByteOrderMarkAtTheStartIsSkipped) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string body = textFile(kSampleCount, true);
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"mark at the start", bom + body, true},
      {"mark before blanks", bom + "  \r\n" + body, true},
      {"mark after an empty line", "\n" + bom + body, false},
      {"a cut mark", bom.substr(0, 2) + body, false},
      {"two marks", bom + bom + body, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> bytes(c.text.begin(), c.text.end());
    if (c.accepted) {
      const ParsedRecording r = parseText(c.text);
      EXPECT_TRUE(r.complete);
      EXPECT_EQ(r.samplingFrequency, parseText(body).samplingFrequency);
      EXPECT_EQ(r.samples, parseText(body).samples);
      MemoryBytes whole(bytes);
      const ParsedRecording w = parseWholeTextRecording(whole);
      EXPECT_TRUE(w.complete);
      EXPECT_EQ(w.samples.size(), static_cast<std::size_t>(kSampleCount));
      continue;
    }
    for (const bool whole : {false, true}) {
      MemoryBytes in(bytes);
      try {
        (void)(whole ? parseWholeTextRecording(in) : parseTextRecording(in));
        ADD_FAILURE() << "accepted";
      } catch (const RuntimeError& e) {
        EXPECT_EQ(e.code(), 106);
      }
    }
  }
  // A file of the mark alone is as empty as an empty file.
  EXPECT_FALSE(parseText(bom).complete);
}

// A recording that the pause skipping takes for pause to its end: the
// counts of quiet values per block and the level it reports, the length
// field's values left out of the level, and advice that fits the level.
TEST(WaveRecording, AllPauseReportsWhatTheRuleSaw) {
  const auto values = [](int count, const std::function<int(int)>& f) {
    std::vector<int> v;
    for (int n = 0; n < count; ++n) v.push_back(f(n));
    return v;
  };
  struct Case {
    const char* name;
    std::vector<int> values;
    int least, most;  // quiet values of a block
    long long rms;
    bool low;  // "record louder"
  };
  const Case cases[] = {
      // 1000 Hz at 8000 Hz and -9 dBFS: every fourth value an exact zero.
      {"loud tone", values(6000, [](int n) { return static_cast<int>(std::lround(16384 * std::sin(M_PI * n / 4))); }),
       250, 251, 11585, false},
      // A quiet noise-like signal: some 10 percent of its values near 0.
      {"quiet noise", values(6000, [](int n) { return static_cast<int>((n * 7919L) % 2001) - 1000; }), 98, 101, 577,
       true},
      {"silence", std::vector<int>(6000, 0), 999, 1000, 0, true},  // the length field's 12000 is loud
      // Loud enough by its level, though the rule would take it for pause.
      {"level at the bound", values(6000, [](int n) { return n % 20 == 0 ? 0 : (n % 2 ? 1643 : -1643); }), 50, 51, 1601,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedRecording r = parseWave(waveFile(8000, c.values));
    ASSERT_FALSE(r.complete);
    EXPECT_TRUE(allPause(r));
    EXPECT_EQ(r.pauseBlocks, 6);
    EXPECT_EQ(r.leastQuietInBlock, c.least);
    EXPECT_EQ(r.mostQuietInBlock, c.most);
    EXPECT_EQ(std::llround(r.examinedRms), c.rms);
    const std::vector<std::string> rows = shortRecordingDetail(r, true);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], "6 blocks of 1000 samples were taken for pause, none was loud enough:");
    EXPECT_EQ(rows[3] == "record louder or normalise it", c.low) << rows[3];
    for (const std::string& row : rows) EXPECT_LE(row.size(), 79u) << row;
  }
}

}  // namespace
}  // namespace ofdm
