// Recording formats. The wave reader deliberately knows almost nothing of
// the RIFF structure: it takes the rate from bytes 24-25, finds the first
// "data" tag by a byte matcher and reads 16-bit values from there on, so that
// extra chunks or a longer format chunk never confuse it.
#include "input/recording_parser.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <string>

#include "core/number_format.h"
#include "core/runtime_error.h"

namespace ofdm {

int FileBytes::next() {
  if (pos_ == len_) {
    if (eof_) return -1;
    len_ = std::fread(buf_, 1, sizeof buf_, file_);
    pos_ = 0;
    if (len_ == 0) {
      if (std::ferror(file_)) throw RuntimeError(error_code::kDiskRead);
      eof_ = true;
      return -1;
    }
  }
  return buf_[pos_++];
}

namespace {

constexpr int kRateOffset = 24;       // bytes: low half of the sample-rate field
constexpr int kTagSearchOffset = 36;  // bytes: where the search for "data" starts
constexpr std::uint8_t kTag[4] = {'d', 'a', 't', 'a'};

// A read past the end of the file, with what was missing (for the report).
int needByte(ByteSource& in, const char* missing) {
  int b = in.next();
  if (b < 0) throw RuntimeError(error_code::kDiskRead, missing);
  return b;
}

constexpr const char* kHeaderCut = "the header is cut short";
constexpr const char* kNoDataTag = "no \"data\" chunk";

// Next 16-bit little-endian two's complement value; false at the end of the
// file (also when it ends between the two bytes).
bool nextValue(ByteSource& in, int& value) {
  int lo = in.next();
  if (lo < 0) return false;
  int hi = in.next();
  if (hi < 0) return false;
  value = lo + 256 * hi;
  if (hi >= 128) value -= 65536;
  return true;
}

}  // namespace

ParsedRecording parseWaveRecording(ByteSource& in) {
  ParsedRecording r;
  for (int i = 0; i < kRateOffset; ++i) needByte(in, kHeaderCut);
  const int lo = needByte(in, kHeaderCut);
  const int hi = needByte(in, kHeaderCut);
  r.samplingFrequency = lo + 256 * hi;  // 0..65535 Hz; bytes 26-27 unused
  r.recordedSamplingFrequency = r.samplingFrequency;
  for (int i = kRateOffset + 2; i < kTagSearchOffset; ++i) needByte(in, kHeaderCut);

  // A byte that breaks the match may itself start a new one ("dda", "dadata").
  int matched = 0;
  while (matched < 4) {
    const int b = needByte(in, kNoDataTag);
    if (b == kTag[matched]) {
      ++matched;
    } else {
      matched = (b == kTag[0]) ? 1 : 0;
    }
  }

  // The 4-byte chunk length that follows the tag is deliberately read as the
  // first two sample values: it then counts into the first pause block.
  int value = 0;
  for (;;) {
    int quiet = 0;
    for (int i = 0; i < kPauseBlock; ++i) {
      if (!nextValue(in, value)) return r;
      ++r.valuesRead;
      if (value > -kQuietMagnitude && value < kQuietMagnitude) ++quiet;
    }
    if (quiet < kQuietPerLoudBlock) break;  // the first loud block is dropped too
    ++r.pauseBlocks;
  }
  r.loudBlockFound = true;

  r.samples.reserve(kSampleCount);
  for (int i = 0; i < kSampleCount; ++i) {
    if (!nextValue(in, value)) return r;
    ++r.valuesRead;
    r.samples.push_back(value);
  }
  r.complete = true;
  return r;
}

namespace {

constexpr int kCtrlZ = 0x1A;  // ends a text file as the physical end does
// Largest magnitude a text value may have: that of the 6-byte reals the
// format was made for, (2 - 2^-39) * 2^126, about 1.7e38. Larger values are
// refused like any other bad number; within the bound the squares and lag
// products of all later sums stay far inside the range of a double.
constexpr Ext kLargestTextValue = 0x1.fffffffffep126L;

class TextReader {
 public:
  explicit TextReader(ByteSource& in) : in_(in) {}

  int peek() {
    if (!havePeek_) {
      peek_ = ended_ ? -1 : in_.next();
      if (peek_ == kCtrlZ) peek_ = -1;
      if (peek_ < 0) ended_ = true;
      havePeek_ = true;
    }
    return peek_;
  }
  int get() {
    int c = peek();
    havePeek_ = false;
    if (c == '\n') ++line_;
    return c;
  }

  // Skips blanks, tabs and line ends; false when the file ends first.
  bool skipToToken() {
    for (;;) {
      int c = peek();
      if (c < 0) return false;
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return true;
      get();
    }
  }

  // The token up to the next blank, tab or line end, read as a real.
  Real readReal() {
    std::string token;
    for (;;) {
      int c = peek();
      if (c < 0 || c == ' ' || c == '\t' || c == '\r' || c == '\n') break;
      token.push_back(static_cast<char>(get()));
    }
    auto v = parseRealToken(token);
    if (!v || std::fabs(*v) > kLargestTextValue) {
      constexpr std::size_t kShownLength = 20;  // characters of a bad token in the message
      throw RuntimeError(error_code::kInvalidNumericFormat,
                         "invalid number \"" + token.substr(0, kShownLength) + "\" on line " + std::to_string(line_));
    }
    return static_cast<Real>(*v);
  }

  void skipRestOfLine() {
    for (;;) {
      int c = get();
      if (c < 0 || c == '\n') return;
    }
  }

 private:
  ByteSource& in_;
  int peek_ = -1;
  bool havePeek_ = false;
  bool ended_ = false;
  long long line_ = 1;  // line of the next character, from 1
};

}  // namespace

ParsedRecording parseTextRecording(ByteSource& in) {
  ParsedRecording r;
  TextReader text(in);
  // An empty file has no frequency line either: it is simply too small.
  if (!text.skipToToken()) return r;
  r.samplingFrequency = text.readReal();
  r.recordedSamplingFrequency = r.samplingFrequency;
  text.skipRestOfLine();
  r.samples.reserve(kSampleCount);
  for (int i = 0; i < kSampleCount; ++i) {
    if (!text.skipToToken()) return r;
    r.samples.push_back(text.readReal());
    ++r.valuesRead;
    text.skipRestOfLine();
  }
  r.complete = true;
  return r;
}

ParsedRecording parseWholeTextRecording(ByteSource& in, long long (*maxValues)(Real)) {
  ParsedRecording r;
  TextReader text(in);
  if (!text.skipToToken()) return r;
  r.samplingFrequency = text.readReal();
  r.recordedSamplingFrequency = r.samplingFrequency;
  text.skipRestOfLine();
  const long long most = maxValues ? maxValues(r.samplingFrequency) : std::numeric_limits<long long>::max();
  while (static_cast<long long>(r.samples.size()) < most && text.skipToToken()) {
    r.samples.push_back(text.readReal());
    text.skipRestOfLine();
  }
  r.valuesRead = static_cast<long long>(r.samples.size());
  r.complete = true;
  return r;
}

namespace {

// 16-bit values after the "data" tag that are its length field, not samples.
constexpr int kLengthFieldValues = 2;

}  // namespace

std::vector<std::string> shortRecordingDetail(const ParsedRecording& r, bool wave) {
  if (r.complete) return {};
  if (!wave) {
    return {"Found " + std::to_string(r.valuesRead) + " samples, " + std::to_string(kSampleCount) + " are needed"};
  }
  if (!r.loudBlockFound && r.pauseBlocks > 0) {
    return {std::to_string(r.pauseBlocks) + " blocks of " + std::to_string(kPauseBlock) +
                " samples were taken for pause, none was loud enough:",
            "the level is too low for the pause detector; record louder or normalise it"};
  }
  // Every quiet block, the loud block after them and the analysed samples;
  // while the first block has not ended, whether it is loud is not known.
  const int lengthField = r.lengthFieldCounted ? kLengthFieldValues : 0;
  const long long needed = static_cast<long long>(r.pauseBlocks + 1) * kPauseBlock + kSampleCount - lengthField;
  const long long found = std::max<long long>(r.valuesRead - lengthField, 0);
  return {"Found " + std::to_string(found) + " samples, " + (r.loudBlockFound ? "" : "at least ") +
          std::to_string(needed) + " are needed"};
}

}  // namespace ofdm
