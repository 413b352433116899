// Recording formats. The wave reader deliberately knows almost nothing of
// the RIFF structure: it takes the rate from bytes 24-25, finds the first
// "data" tag by a byte matcher and reads 16-bit values from there on, so that
// extra chunks or a longer format chunk never confuse it.
#include "input/recording_parser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/number_format.h"
#include "core/runtime_error.h"

namespace ofdm {

std::FILE* openRegularFileForReading(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* f = ::fdopen(fd, "rb");
  if (f == nullptr) ::close(fd);
  return f;
}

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

int needByte(ByteSource& in) {
  int b = in.next();
  if (b < 0) throw RuntimeError(error_code::kDiskRead);  // read past the end
  return b;
}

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
  for (int i = 0; i < kRateOffset; ++i) needByte(in);
  const int lo = needByte(in);
  const int hi = needByte(in);
  r.samplingFrequency = lo + 256 * hi;  // 0..65535 Hz; bytes 26-27 unused
  for (int i = kRateOffset + 2; i < kTagSearchOffset; ++i) needByte(in);

  // A byte that breaks the match may itself start a new one ("dda", "dadata").
  int matched = 0;
  while (matched < 4) {
    const int b = needByte(in);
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
      if (value > -kQuietMagnitude && value < kQuietMagnitude) ++quiet;
    }
    if (quiet < kQuietPerLoudBlock) break;  // the first loud block is dropped too
  }

  r.samples.reserve(kSampleCount);
  for (int i = 0; i < kSampleCount; ++i) {
    if (!nextValue(in, value)) return r;
    r.samples.push_back(value);
  }
  r.complete = true;
  return r;
}

namespace {

constexpr int kCtrlZ = 0x1A;  // ends a text file as the physical end does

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
    if (!v) throw RuntimeError(error_code::kInvalidNumericFormat);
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
};

}  // namespace

ParsedRecording parseTextRecording(ByteSource& in) {
  ParsedRecording r;
  TextReader text(in);
  // An empty file has no frequency line either: it is simply too small.
  if (!text.skipToToken()) return r;
  r.samplingFrequency = text.readReal();
  text.skipRestOfLine();
  r.samples.reserve(kSampleCount);
  for (int i = 0; i < kSampleCount; ++i) {
    if (!text.skipToToken()) return r;
    r.samples.push_back(text.readReal());
    text.skipRestOfLine();
  }
  r.complete = true;
  return r;
}

}  // namespace ofdm
