// Parsing of the two recording formats into samples and a sampling
// frequency. Pure: reads bytes from a ByteSource, touches no console and no
// file system. A failed read of the container itself throws RuntimeError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/numbers.h"

namespace ofdm {

inline constexpr int kQuietMagnitude = 100;    // a wave sample below this is quiet
inline constexpr int kPauseBlock = 1000;       // wave samples per pause-skipping block
inline constexpr int kQuietPerLoudBlock = 50;  // a block with fewer quiet samples is loud
// 16-bit values after the "data" tag that are its length field, not samples.
inline constexpr int kLengthFieldValues = 2;

// Byte stream with an end-of-file test; -1 at the end.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual int next() = 0;
};

class MemoryBytes : public ByteSource {
 public:
  explicit MemoryBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  int next() override { return pos_ < bytes_.size() ? bytes_[pos_++] : -1; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// Buffered reader of an open file (not owned). A read error throws
// RuntimeError(100).
class FileBytes : public ByteSource {
 public:
  explicit FileBytes(std::FILE* f) : file_(f) {}
  int next() override;

 private:
  std::FILE* file_;
  unsigned char buf_[1 << 16];
  std::size_t len_ = 0, pos_ = 0;
  bool eof_ = false;
};

struct ParsedRecording {
  bool complete = false;       // false: the file ended before the last sample
  Real samplingFrequency = 0;  // Hz
  std::vector<Real> samples;   // kSampleCount values when complete

  // How an incomplete file fell short, for the operator's message.
  // Wave: values after the "data" tag, the two values of the length field
  // included (a decoded file counts the two of its 16-bit mono equivalent);
  // text: values after the frequency line.
  long long valuesRead = 0;
  int pauseBlocks = 0;          // wave: quiet blocks skipped as pause
  bool loudBlockFound = false;  // wave: the pause skipping came to its end
  // wave: what the pause skipping saw (AnalysedWindow): the least and most
  // quiet values in one block, and the RMS level of the values it examined
  // (16-bit scale, full scale 32768).
  int leastQuietInBlock = 0;
  int mostQuietInBlock = 0;
  Real examinedRms = 0;

  // The rate the file gives, next to the analysed samplingFrequency: above
  // 20000 Hz (55000 Hz taken as recorded) the recording is decimated by
  // decimationFactor before the samples are taken.
  Real recordedSamplingFrequency = 0;  // Hz
  int decimationFactor = 1;
  // Not empty when the file's format cannot be decoded: the operator's
  // message, one line ("Input file format can not be decoded: ...").
  std::string formatError;
};

// Below this RMS level (16-bit scale, about -26 dBFS) a noise-like signal,
// such as OFDM with noise, has 5 percent or more of its values within
// +-100, so that every block of it looks like pause: a level low for the
// pause detector.
inline constexpr Real kLowPauseLevel = 1600;

// A wave recording whose pause skipping took every block for pause.
bool allPause(const ParsedRecording& r);

// The rows that explain, below "Input file too small...", why a file that
// ended early is too small: for a wave file whose pause skipping took every
// block, how many blocks went, how many values of a block lay within +-100
// and the recording's level, with advice that fits the level; else how many
// samples were found and how many are needed (in samples of the file: a
// wave file's length field does not count).
std::vector<std::string> shortRecordingDetail(const ParsedRecording& r, bool wave);

// 16-bit mono PCM wave file. The header is not interpreted beyond the low
// half of the sample-rate field; samples start after the first "data" tag
// and quiet blocks are skipped. `samplingFrequency` (Hz), when given,
// replaces the rate of bytes 24-25: the rate of a fmt chunk that lies
// elsewhere than at byte 12, where those bytes belong to another chunk.
ParsedRecording parseWaveRecording(ByteSource& in, std::optional<Real> samplingFrequency = std::nullopt);

// The head of a wave file by the 16-bit rules: bytes 0 to 35, then every
// byte up to the end of the first "data" tag. Returns the rate of bytes
// 24-25 (Hz). A file that ends first throws RuntimeError(100).
Real readSixteenBitHead(ByteSource& in);
// The next 16-bit little-endian two's complement value; false at the end of
// the file (also when it ends between the value's two bytes).
bool nextSixteenBitValue(ByteSource& in, int& value);

// Largest magnitude a text value may have: that of the 6-byte reals the
// format was made for, (2 - 2^-39) * 2^126, about 1.7e38. Larger values are
// refused like any other bad number; within the bound the squares and lag
// products of all later sums stay far inside the range of a double.
inline constexpr Ext kLargestTextValue = 0x1.fffffffffep126L;

// The text rules, a byte at a time: blanks, tabs and line ends separate
// tokens, a line's first token is its value and the rest of the line is
// ignored; a UTF-8 byte-order mark at the very start is skipped and Ctrl-Z
// ends the text as the physical end does. A token that is not a value (or
// is longer than longestToken characters, so that a file without a blank
// costs no more than that) throws RuntimeError(106) naming it and its line.
class TextReader {
 public:
  explicit TextReader(ByteSource& in, std::size_t longestToken = SIZE_MAX);

  // The next line's value: false at the end of the text.
  bool nextValue(Real& value);

  int peek();
  int get();
  // Skips blanks, tabs and line ends; false when the file ends first.
  bool skipToToken();
  // The token up to the next blank, tab or line end, read as a real.
  Real readReal();
  void skipRestOfLine();
  // The token readReal read last, as it stands (at most longestToken characters).
  const std::string& lastToken() const { return token_; }

 private:
  int nextByte();

  ByteSource& in_;
  std::size_t longestToken_;
  std::vector<int> start_;  // bytes read ahead to look for the mark
  std::size_t startAt_ = 0;
  int peek_ = -1;
  bool havePeek_ = false;
  bool ended_ = false;
  long long line_ = 1;  // line of the next character, from 1
  std::string token_;
};

// Text file: the sampling frequency, then one value per line. A UTF-8
// byte-order mark at the very start is skipped. A token that is not a real
// throws RuntimeError(106).
ParsedRecording parseTextRecording(ByteSource& in);

// The same rules up to the end of the file: every value after the frequency
// line, or at most maxValues(samplingFrequency) of them when maxValues is
// given. complete is false only for a file without a frequency line.
ParsedRecording parseWholeTextRecording(ByteSource& in, long long (*maxValues)(Real samplingFrequency) = nullptr);

}  // namespace ofdm
