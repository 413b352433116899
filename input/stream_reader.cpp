// The scanner's block reader: libsndfile's sf_readf_double on a descriptor
// for files, read(2) for raw streams and text recordings, libsoxr behind all
// of them above 55000 Hz.
#include "input/stream_reader.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "core/runtime_error.h"
#include "input/file_open.h"
#include "input/recording_parser.h"
#include "input/sound_file_reader.h"

namespace ofdm {

namespace {

constexpr std::size_t kBlockFrames = 65536;  // frames per read
constexpr double kLargestValue = 1.0e38;     // beyond this a decoded value is damage, not audio

SNDFILE* handle(void* p) { return static_cast<SNDFILE*>(p); }

// A wave file's data chunk: the bytes its length field announces and the
// bytes the file holds after the chunk's start. libsndfile quietly reads a
// cut file to its end; this tells that it was cut. None for other files.
std::optional<std::pair<long long, long long>> waveDataBytes(int fd, long long fileSize) {
  unsigned char b[12];
  if (::pread(fd, b, 12, 0) != 12 || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0) {
    return std::nullopt;
  }
  long long pos = 12;
  while (pos + 8 <= fileSize) {
    unsigned char h[8];
    if (::pread(fd, h, 8, pos) != 8) return std::nullopt;
    const long long length = static_cast<long long>(h[4]) | (static_cast<long long>(h[5]) << 8) |
                             (static_cast<long long>(h[6]) << 16) | (static_cast<long long>(h[7]) << 24);
    if (std::memcmp(h, "data", 4) == 0) return std::pair{length, fileSize - pos - 8};
    pos += 8 + length + (length & 1);
  }
  return std::nullopt;
}

constexpr std::size_t kTextChunk = 1 << 16;  // bytes per read of a text recording
constexpr std::size_t kLongestToken = 4096;  // characters; a longer token is no number of a recording
constexpr std::size_t kShownToken = 20;      // characters of the rate's token in a message

// The bytes of a descriptor, a chunk at a time; -1 at the end or on a read
// error, which error then holds (an errno value).
class DescriptorBytes : public ByteSource {
 public:
  explicit DescriptorBytes(int fd) : fd_(fd), bytes_(kTextChunk) {}
  int next() override {
    if (pos_ == len_ && !fill()) return -1;
    return bytes_[pos_++];
  }
  int error() const { return error_; }

 private:
  bool fill() {
    if (done_) return false;
    ssize_t n = 0;
    for (;;) {
      n = ::read(fd_, bytes_.data(), bytes_.size());
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    if (n <= 0) {
      if (n < 0) error_ = errno;
      done_ = true;
      return false;
    }
    pos_ = 0;
    len_ = static_cast<std::size_t>(n);
    return true;
  }

  int fd_;
  std::vector<unsigned char> bytes_;
  std::size_t pos_ = 0, len_ = 0;
  bool done_ = false;
  int error_ = 0;
};

}  // namespace

// A text recording by the loader's rules, read a chunk at a time, so that a
// file of any length costs one chunk and one token of memory.
struct SampleStream::Text {
  explicit Text(int fd) : bytes(fd), reader(bytes, kLongestToken) {}
  DescriptorBytes bytes;
  TextReader reader;
};

namespace {

}  // namespace

SampleStream::~SampleStream() {
  if (sndfile_ != nullptr) sf_close(handle(sndfile_));
  if (ownsFd_ && fd_ >= 0) ::close(fd_);
}

std::unique_ptr<SampleStream> SampleStream::openFile(const std::string& path, std::string& error) {
  std::FILE* f = openRegularFileForReading(path);
  if (f == nullptr) {
    error = "cannot be opened (not a readable regular file)";
    return nullptr;
  }
  const int fd = ::dup(::fileno(f));
  std::fclose(f);
  if (fd < 0) {
    error = "cannot be opened";
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size == 0) {
    ::close(fd);
    error = "empty file (0 bytes)";
    return nullptr;
  }
  std::unique_ptr<SampleStream> s(new SampleStream);
  // A length field of 0 or all ones is a recorder's "still being written".
  if (const auto data = waveDataBytes(fd, st.st_size); data && data->first > data->second && data->first != 0xFFFFFFFFLL) {
    s->cutShort_ = "the file is cut short: its data chunk announces " + std::to_string(data->first) + " bytes, " +
                   std::to_string(data->second) + " are there";
  }
  SF_INFO info{};
  // libsndfile closes the descriptor it fails on: a second one is kept for
  // the text reading.
  const int textFd = ::dup(fd);
  s->sndfile_ = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);  // closes fd when it fails, and on sf_close
  if (s->sndfile_ == nullptr) {
    error = std::string("cannot be decoded: ") + sf_strerror(nullptr);
    if (textFd < 0 || ::lseek(textFd, 0, SEEK_SET) != 0) {
      if (textFd >= 0) ::close(textFd);
      return nullptr;
    }
    s->fd_ = textFd;
    s->ownsFd_ = true;
    if (!s->openText(error)) return nullptr;
    error.clear();
    return s;
  }
  if (textFd >= 0) ::close(textFd);
  if (info.samplerate <= 0 || info.channels <= 0) {
    error = "cannot be decoded: no sampling frequency or no channel in the header";
    return nullptr;
  }
  s->recordedRate_ = info.samplerate;
  s->channels_ = info.channels;
  s->announced_ = info.frames;
  s->factor_ = decimationFactorFor(s->recordedRate_, kScanHighestRate);
  if (s->factor_ > 1) s->decimator_ = std::make_unique<Decimator>(s->recordedRate_, s->factor_);
  return s;
}

bool SampleStream::openText(std::string& error) {
  text_ = std::make_unique<Text>(fd_);
  // Not a text recording unless its first token is a number: then
  // libsndfile's reason stands.
  Real rate = 0;
  try {
    if (!text_->reader.nextValue(rate)) return false;
  } catch (const RuntimeError&) {
    return false;
  }
  if (!(rate >= kScanLowestRate && rate <= kScanHighestRecordedRate)) {
    error = "a text recording whose sampling frequency, " + text_->reader.lastToken().substr(0, kShownToken) + " Hz, lies outside " +
            std::to_string(static_cast<long long>(kScanLowestRate)) + " to " +
            std::to_string(static_cast<long long>(kScanHighestRecordedRate)) + " Hz";
    return false;
  }
  recordedRate_ = rate;
  factor_ = decimationFactorFor(recordedRate_, kScanHighestRate);
  if (factor_ > 1) {
    try {
      decimator_ = std::make_unique<Decimator>(recordedRate_, factor_);
    } catch (const std::runtime_error& e) {
      error = std::string("a text recording that cannot be decimated: ") + e.what();
      return false;
    }
  }
  return true;
}

std::unique_ptr<SampleStream> SampleStream::openRaw(int fd, RawFormat format, double rate) {
  std::unique_ptr<SampleStream> s(new SampleStream);
  s->raw_ = true;
  s->fd_ = fd;
  s->format_ = format;
  s->recordedRate_ = rate;
  s->factor_ = decimationFactorFor(rate, kScanHighestRate);
  if (s->factor_ > 1) s->decimator_ = std::make_unique<Decimator>(rate, s->factor_);
  return s;
}

bool SampleStream::readText(std::vector<double>& out) {
  // A block as the wave path's, or what there is up to the end or a bad line.
  try {
    Real v = 0;
    while (out.size() < kBlockFrames && text_->reader.nextValue(v)) out.push_back(v);
    if (out.size() < kBlockFrames) {
      ended_ = true;
      if (text_->bytes.error() != 0) error_ = std::string("read error: ") + std::strerror(text_->bytes.error());
    }
  } catch (const RuntimeError& e) {
    ended_ = true;
    error_ = e.what();
  }
  framesRead_ += static_cast<long long>(out.size());
  return !out.empty();
}

bool SampleStream::readRecorded(std::vector<double>& out) {
  out.clear();
  if (ended_) return false;
  if (text_) return readText(out);
  if (!raw_) {
    const auto ch = static_cast<std::size_t>(channels_);
    interleaved_.resize(kBlockFrames * ch);
    const sf_count_t got = sf_readf_double(handle(sndfile_), interleaved_.data(), kBlockFrames);
    if (got <= 0) {
      ended_ = true;
      if (sf_error(handle(sndfile_)) != SF_ERR_NO_ERROR) {
        error_ = std::string("read error: ") + sf_strerror(handle(sndfile_));
      } else if (!cutShort_.empty()) {
        error_ = cutShort_ + " (" + std::to_string(framesRead_) + " frames read)";
      } else if (announced_ && *announced_ > framesRead_ && *announced_ < (1LL << 62)) {
        error_ = "the file is cut short: its header announces " + std::to_string(*announced_) + " frames, " +
                 std::to_string(framesRead_) + " were there";
      }
      return false;
    }
    out.resize(static_cast<std::size_t>(got));
    for (std::size_t f = 0; f < out.size(); ++f) {
      double sum = 0;
      for (std::size_t c = 0; c < ch; ++c) sum += interleaved_[f * ch + c];
      const double v = sum / static_cast<double>(ch) * kSixteenBitScale;
      if (!(std::fabs(v) <= kLargestValue)) {
        ended_ = true;
        error_ = "damaged data at frame " + std::to_string(framesRead_ + static_cast<long long>(f)) +
                 " (a value that is not a number or out of range)";
        out.resize(f);
        framesRead_ += static_cast<long long>(f);
        return !out.empty();
      }
      out[f] = v;
    }
    framesRead_ += got;
    return true;
  }
  const std::size_t width = format_ == RawFormat::S16le ? 2 : 4;
  bytes_.resize(kBlockFrames * width);
  ssize_t n = 0;
  for (;;) {
    n = ::read(fd_, bytes_.data() + carry_, bytes_.size() - carry_);
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  if (n < 0) {
    ended_ = true;
    error_ = std::string("read error: ") + std::strerror(errno);
    return false;
  }
  if (n == 0) {
    ended_ = true;
    if (carry_ > 0) {
      error_ = "the stream ended inside a sample (" + std::to_string(carry_) + " byte" + (carry_ == 1 ? "" : "s") +
               " of an incomplete value left over)";
    }
    return false;
  }
  const std::size_t have = carry_ + static_cast<std::size_t>(n);
  const std::size_t values = have / width;
  out.resize(values);
  for (std::size_t i = 0; i < values; ++i) {
    const unsigned char* b = bytes_.data() + i * width;
    if (width == 2) {
      out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(b[0] | (b[1] << 8)));
    } else {
      const std::uint32_t u = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                              (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
      float f;
      std::memcpy(&f, &u, sizeof f);
      const double v = static_cast<double>(f) * kSixteenBitScale;
      if (!(std::fabs(v) <= kLargestValue)) {
        ended_ = true;
        error_ = "damaged data at value " + std::to_string(framesRead_ + static_cast<long long>(i)) +
                 " (not a number or out of range)";
        out.resize(i);
        framesRead_ += static_cast<long long>(i);
        return !out.empty();
      }
      out[i] = v;
    }
  }
  carry_ = have - values * width;
  if (carry_ > 0) std::memmove(bytes_.data(), bytes_.data() + values * width, carry_);
  framesRead_ += static_cast<long long>(values);
  return true;
}

bool SampleStream::next(std::vector<double>& block) {
  block.clear();
  if (!decimator_) return readRecorded(block);
  if (ended_ && recorded_.empty()) return false;
  const bool more = readRecorded(recorded_);
  try {
    if (more) {
      decimator_->process(recorded_, block);
    } else {
      decimator_->finish(block);
      recorded_.clear();
      return !block.empty();
    }
  } catch (const std::runtime_error& e) {
    ended_ = true;
    error_ = std::string("decimation failed: ") + e.what();
    return false;
  }
  return true;
}

}  // namespace ofdm
