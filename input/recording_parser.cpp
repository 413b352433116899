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
#include "input/analysed_window.h"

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

}  // namespace

// Next 16-bit little-endian two's complement value; false at the end of the
// file (also when it ends between the two bytes).
bool nextSixteenBitValue(ByteSource& in, int& value) {
  int lo = in.next();
  if (lo < 0) return false;
  int hi = in.next();
  if (hi < 0) return false;
  value = lo + 256 * hi;
  if (hi >= 128) value -= 65536;
  return true;
}

Real readSixteenBitHead(ByteSource& in) {
  for (int i = 0; i < kRateOffset; ++i) needByte(in, kHeaderCut);
  const int lo = needByte(in, kHeaderCut);
  const int hi = needByte(in, kHeaderCut);
  const Real rate = lo + 256 * hi;  // 0..65535 Hz; bytes 26-27 unused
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
  return rate;
}

ParsedRecording parseWaveRecording(ByteSource& in, std::optional<Real> samplingFrequency) {
  ParsedRecording r;
  const Real headRate = readSixteenBitHead(in);
  r.samplingFrequency = samplingFrequency ? *samplingFrequency : headRate;
  r.recordedSamplingFrequency = r.samplingFrequency;

  // The 4-byte chunk length that follows the tag is deliberately read as the
  // first two sample values: it then counts into the first pause block.
  AnalysedWindow window;
  int value = 0;
  for (int i = 0; i < kLengthFieldValues && nextSixteenBitValue(in, value); ++i) window.pushLengthFieldValue(value);
  while (!window.full() && nextSixteenBitValue(in, value)) window.push(value);
  storeWindow(window, r);
  return r;
}

namespace {

constexpr int kCtrlZ = 0x1A;  // ends a text file as the physical end does
// The UTF-8 byte-order mark that editors on some systems write at the start
// of a text file: no part of the text.
constexpr std::uint8_t kByteOrderMark[] = {0xEF, 0xBB, 0xBF};

// A token as a text value, or nullopt. Most recordings hold integers: up to
// 15 digits they are exact in Ext, the value strtold gives, without it.
std::optional<Ext> textValue(const std::string& token) {
  constexpr std::size_t kExactDigits = 15;
  const std::size_t sign = !token.empty() && (token[0] == '-' || token[0] == '+') ? 1 : 0;
  if (token.size() > sign && token.size() - sign <= kExactDigits) {
    long long v = 0;
    std::size_t i = sign;
    for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) v = v * 10 + (token[i] - '0');
    if (i == token.size()) return token[0] == '-' ? -static_cast<Ext>(v) : static_cast<Ext>(v);
  }
  const auto v = parseRealToken(token);
  if (!v || std::fabs(*v) > kLargestTextValue) return std::nullopt;
  return v;
}

}  // namespace

TextReader::TextReader(ByteSource& in, std::size_t longestToken) : in_(in), longestToken_(longestToken) {
  for (const std::uint8_t b : kByteOrderMark) {
    const int c = in_.next();
    start_.push_back(c);
    if (c != b) return;  // no mark: the bytes read are the text's first
  }
  start_.clear();
}

int TextReader::peek() {
  if (!havePeek_) {
    peek_ = ended_ ? -1 : nextByte();
    if (peek_ == kCtrlZ) peek_ = -1;
    if (peek_ < 0) ended_ = true;
    havePeek_ = true;
  }
  return peek_;
}

int TextReader::get() {
  int c = peek();
  havePeek_ = false;
  if (c == '\n') ++line_;
  return c;
}

bool TextReader::skipToToken() {
  for (;;) {
    int c = peek();
    if (c < 0) return false;
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return true;
    get();
  }
}

Real TextReader::readReal() {
  std::string& token = token_;
  token.clear();
  bool tooLong = false;
  for (;;) {
    int c = peek();
    if (c < 0 || c == ' ' || c == '\t' || c == '\r' || c == '\n') break;
    get();
    if (token.size() < longestToken_) {
      token.push_back(static_cast<char>(c));
    } else {
      tooLong = true;
    }
  }
  const std::optional<Ext> v = tooLong ? std::nullopt : textValue(token);
  if (!v) {
    constexpr std::size_t kShownLength = 20;  // characters of a bad token in the message
    throw RuntimeError(error_code::kInvalidNumericFormat,
                       "invalid number \"" + token.substr(0, kShownLength) + "\" on line " + std::to_string(line_));
  }
  return static_cast<Real>(*v);
}

void TextReader::skipRestOfLine() {
  for (;;) {
    int c = get();
    if (c < 0 || c == '\n') return;
  }
}

bool TextReader::nextValue(Real& value) {
  if (!skipToToken()) return false;
  value = readReal();
  skipRestOfLine();
  return true;
}

int TextReader::nextByte() {
  if (startAt_ < start_.size()) return start_[startAt_++];
  return in_.next();
}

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

bool allPause(const ParsedRecording& r) { return !r.loudBlockFound && r.pauseBlocks > 0; }

namespace {

constexpr Real kFullScale = 32768;  // 16-bit scale

// "RMS 500 (-36.3 dBFS)"; a recording of zeros has no level in dB.
std::string levelText(Real rms) {
  if (!(rms > 0)) return "RMS 0";
  return "RMS " + std::to_string(roundHalfEven(rms)) + " (" + formatFixed(20 * std::log10(rms / kFullScale), 1, 1) +
         " dBFS)";
}

}  // namespace

std::vector<std::string> shortRecordingDetail(const ParsedRecording& r, bool wave) {
  if (r.complete) return {};
  if (!wave) {
    return {"Found " + std::to_string(r.valuesRead) + " samples, " + std::to_string(kSampleCount) + " are needed"};
  }
  if (allPause(r)) {
    const std::string quiet = r.leastQuietInBlock == r.mostQuietInBlock
                                  ? std::to_string(r.mostQuietInBlock)
                                  : std::to_string(r.leastQuietInBlock) + " to " + std::to_string(r.mostQuietInBlock);
    std::vector<std::string> rows = {std::to_string(r.pauseBlocks) + " blocks of " + std::to_string(kPauseBlock) +
                                         " samples were taken for pause, none was loud enough:",
                                     "each had " + quiet + " values within +-" + std::to_string(kQuietMagnitude) +
                                         " (" + std::to_string(kQuietPerLoudBlock) + " or more make a pause block);"};
    if (r.examinedRms < kLowPauseLevel) {
      rows.push_back("the level, " + levelText(r.examinedRms) + ", is too low for the pause detector:");
      rows.push_back("record louder or normalise it");
    } else {
      // Loud, yet near 0 that often: the signal's own shape, as a tone at a
      // simple fraction of the rate or an FSK signal has, not a pause.
      rows.push_back("the level, " + levelText(r.examinedRms) + ", is not low: the values near 0 are the");
      rows.push_back("signal's own, as a tone's or an FSK signal's: record the OFDM signal itself");
    }
    return rows;
  }
  // Every quiet block, the loud block after them and the analysed samples;
  // while the first block has not ended, whether it is loud is not known.
  const long long needed = static_cast<long long>(r.pauseBlocks + 1) * kPauseBlock + kSampleCount - kLengthFieldValues;
  const long long found = std::max<long long>(r.valuesRead - kLengthFieldValues, 0);
  return {"Found " + std::to_string(found) + " samples, " + (r.loudBlockFound ? "" : "at least ") +
          std::to_string(needed) + " are needed"};
}

}  // namespace ofdm
