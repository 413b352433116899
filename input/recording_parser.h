// Parsing of the two recording formats into samples and a sampling
// frequency. Pure: reads bytes from a ByteSource, touches no console and no
// file system. A failed read of the container itself throws RuntimeError.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "core/numbers.h"

namespace ofdm {

inline constexpr int kQuietMagnitude = 100;    // a wave sample below this is quiet
inline constexpr int kPauseBlock = 1000;       // wave samples per pause-skipping block
inline constexpr int kQuietPerLoudBlock = 50;  // a block with fewer quiet samples is loud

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
  // Wave: 16-bit values after the "data" tag, the length field's two
  // included; text: values after the frequency line.
  long long valuesRead = 0;
  int pauseBlocks = 0;          // wave: quiet blocks skipped as pause
  bool loudBlockFound = false;  // wave: the pause skipping came to its end
  // wave: the data chunk's length field was read as two of the values, as
  // the 16-bit rules read it (a decoded file has no such values).
  bool lengthFieldCounted = true;

  // The rate the file gives, next to the analysed samplingFrequency: above
  // 55000 Hz the recording is decimated by decimationFactor before the
  // samples are taken.
  Real recordedSamplingFrequency = 0;  // Hz
  int decimationFactor = 1;
  // Not empty when the file's format cannot be decoded: the operator's
  // message, one line ("Input file format can not be decoded: ...").
  std::string formatError;
};

// The rows that explain, below "Input file too small...", why a file that
// ended early is too small: for a wave file whose pause skipping took every
// block, how many blocks went and that the level is too low for the pause
// detector; else how many samples were found and how many are needed (in
// samples of the file: a wave file's length field does not count).
std::vector<std::string> shortRecordingDetail(const ParsedRecording& r, bool wave);

// 16-bit mono PCM wave file. The header is not interpreted beyond the low
// half of the sample-rate field; samples start after the first "data" tag
// and quiet blocks are skipped.
ParsedRecording parseWaveRecording(ByteSource& in);

// Text file: the sampling frequency, then one value per line.
// A token that is not a real throws RuntimeError(106).
ParsedRecording parseTextRecording(ByteSource& in);

// The same rules up to the end of the file: every value after the frequency
// line, or at most maxValues(samplingFrequency) of them when maxValues is
// given. complete is false only for a file without a frequency line.
ParsedRecording parseWholeTextRecording(ByteSource& in, long long (*maxValues)(Real samplingFrequency) = nullptr);

}  // namespace ofdm
