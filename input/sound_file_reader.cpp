// libsndfile behind the recording reader. The file is only read: libsndfile
// reads the already opened file through callbacks at offsets of their own,
// so it neither moves the file's position nor closes it (given a descriptor,
// it closes it when it fails to open). Decoding streams block by block, so a
// long recording at a high rate costs no more memory than the blocks, the
// decimator and the window.
#include "input/sound_file_reader.h"

#include <sndfile.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>

#include "core/runtime_error.h"
#include "input/analysed_window.h"
#include "input/decimator.h"
#include "input/file_open.h"
#include "input/wave_format.h"

namespace ofdm {

namespace {

constexpr std::size_t kBlockFrames = 4096;  // frames decoded per call
// Largest magnitude a decoded value may have on the 16-bit scale, some 1e33
// times full scale: the squares and lag products of the later sums then stay
// far inside the range of a double.
constexpr double kLargestValue = 1.0e38;
constexpr std::size_t kScreenWidth = 79;  // characters a message line may take
constexpr const char* kOpeningError = "Input file oppening error, verify the file preparing, please";
constexpr const char* kTooSmall = "Input file too small. Press any key for exit";

std::string formatError(const std::string& reason) {
  std::string line = kFormatErrorStart + reason;
  if (line.size() > kScreenWidth) line.resize(kScreenWidth);
  return line;
}

// A file libsndfile refused: its own words when they fit on the line, as
// they say more than "damaged" (a missing data chunk, an unknown codec).
std::string refusedByDecoder(const std::string& decoderMessage) {
  const std::string line = std::string(kFormatErrorStart) + "damaged file, " + decoderMessage;
  return line.size() <= kScreenWidth ? line : formatError("damaged file");
}

// Reads at an offset without moving the file position, so the 16-bit reader
// still starts at byte 0.
ReadAt preadFrom(int fd) {
  return [fd](std::uint64_t offset, std::span<std::uint8_t> into) -> std::size_t {
    std::size_t got = 0;
    while (got < into.size()) {
      const ssize_t n = ::pread(fd, into.data() + got, into.size() - got, static_cast<off_t>(offset + got));
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        throw RuntimeError(error_code::kDiskRead);
      }
      got += static_cast<std::size_t>(n);
    }
    return got;
  };
}

// One libsndfile handle reading a descriptor it does not own. Not movable:
// the callbacks hold its address.
class SoundFile {
 public:
  explicit SoundFile(int fd) : fd_(fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw RuntimeError(error_code::kDiskRead);
    length_ = st.st_size;
    static SF_VIRTUAL_IO io = {&SoundFile::length, &SoundFile::seek, &SoundFile::read, &SoundFile::write,
                               &SoundFile::tell};
    sf_ = sf_open_virtual(&io, SFM_READ, &info_, this);
    if (readFailed_) {
      if (sf_ != nullptr) sf_close(sf_);
      throw RuntimeError(error_code::kDiskRead);
    }
    if (sf_ == nullptr) {
      openError_ = sf_error(nullptr);
      message_ = sf_strerror(nullptr);
    }
  }
  ~SoundFile() {
    if (sf_ != nullptr) sf_close(sf_);
  }
  SoundFile(const SoundFile&) = delete;
  SoundFile& operator=(const SoundFile&) = delete;

  bool open() const { return sf_ != nullptr; }
  bool unknownFormat() const { return openError_ == SF_ERR_UNRECOGNISED_FORMAT; }
  const std::string& message() const { return message_; }
  Real samplingFrequency() const { return info_.samplerate; }
  long long frames() const { return info_.frames; }  // frames of the data, as the header gives them

  // The next block, every frame the mean of its channels on the 16-bit
  // scale; empty at the end. Returns why the data is damaged when a value
  // is not a number or beyond kLargestValue (only float data can hold such
  // values), else nullptr.
  const char* readMono(std::vector<double>& out) {
    const auto channels = static_cast<std::size_t>(info_.channels);
    frames_.resize(kBlockFrames * channels);
    const sf_count_t got = sf_readf_double(sf_, frames_.data(), static_cast<sf_count_t>(kBlockFrames));
    if (readFailed_) throw RuntimeError(error_code::kDiskRead);
    out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    for (std::size_t f = 0; f < out.size(); ++f) {
      double sum = 0;
      for (std::size_t ch = 0; ch < channels; ++ch) sum += frames_[f * channels + ch];
      out[f] = sum / static_cast<double>(channels) * kSixteenBitScale;
      if (std::isnan(out[f])) return "damaged data (not a number)";
      if (std::fabs(out[f]) > kLargestValue) return "damaged data (a value out of range)";
    }
    return nullptr;
  }

 private:
  // The callbacks. libsndfile is C: a failed read is noted and reported as
  // the end of the file, and the caller throws once libsndfile has returned.
  static sf_count_t length(void* self) { return static_cast<SoundFile*>(self)->length_; }
  static sf_count_t tell(void* self) { return static_cast<SoundFile*>(self)->pos_; }
  static sf_count_t seek(sf_count_t offset, int whence, void* self) {
    auto* f = static_cast<SoundFile*>(self);
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos_ : f->length_;
    if (base + offset < 0) return -1;
    f->pos_ = base + offset;
    return f->pos_;
  }
  static sf_count_t read(void* into, sf_count_t count, void* self) {
    auto* f = static_cast<SoundFile*>(self);
    sf_count_t got = 0;
    while (got < count) {
      const ssize_t n = ::pread(f->fd_, static_cast<char*>(into) + got, static_cast<std::size_t>(count - got),
                                static_cast<off_t>(f->pos_));
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        f->readFailed_ = true;
        break;
      }
      got += n;
      f->pos_ += n;
    }
    return got;
  }
  static sf_count_t write(const void*, sf_count_t, void*) { return 0; }  // never: opened for reading

  int fd_;
  sf_count_t length_ = 0;  // bytes
  sf_count_t pos_ = 0;     // bytes
  bool readFailed_ = false;
  SNDFILE* sf_ = nullptr;
  SF_INFO info_{};
  int openError_ = SF_ERR_NO_ERROR;
  std::string message_;
  std::vector<double> frames_;
};

// The two values that the length field of the data chunk gives a 16-bit
// mono file of `values` values, read as samples: the chunk's length in
// bytes, its low 16 bits and then its high 16 bits, each as a signed 16-bit
// value. The field is 32 bits wide, so a longer chunk wraps as it would.
std::array<Real, 2> lengthFieldValues(long long values) {
  const auto bytes = static_cast<std::uint32_t>(static_cast<std::uint64_t>(values) * 2);
  return {static_cast<Real>(static_cast<std::int16_t>(bytes & 0xFFFFu)),
          static_cast<Real>(static_cast<std::int16_t>(bytes >> 16))};
}

// Where the values of a recording to be decimated come from: the next block
// of them (empty at the end), or why they are damaged.
using NextBlock = std::function<const char*(std::vector<double>& block)>;

// A recording that is decoded or decimated gives the analysis the samples
// that its 16-bit mono equivalent gives the 16-bit rules: the file at the
// analysed rate that holds the decoded, and decimated, values. So the
// decimation comes first, and the values start with the two of that file's
// length field, which then count in the first pause block: the same audio
// in any format is analysed sample for sample alike. `values`: how many
// values the source gives at its own rate.
ParsedRecording asSixteenBitEquivalent(Real recordedRate, Real highestRate, long long values, const NextBlock& next) {
  ParsedRecording r;
  r.recordedSamplingFrequency = recordedRate;
  r.decimationFactor = decimationFactorFor(recordedRate, highestRate);
  r.samplingFrequency = recordedRate / r.decimationFactor;

  try {
    std::optional<Decimator> decimator;
    if (r.decimationFactor > 1) decimator.emplace(recordedRate, r.decimationFactor);

    AnalysedWindow window;
    for (const Real v : lengthFieldValues(decimatedCount(values, r.decimationFactor))) window.pushLengthFieldValue(v);
    const auto feed = [&window](std::span<const double> in) {
      for (double v : in) {
        if (window.push(v)) return true;
      }
      return false;
    };
    std::vector<double> block, reduced;
    bool full = false;
    while (!full) {
      if (const char* damage = next(block)) {
        r.formatError = formatError(damage);
        return r;
      }
      if (block.empty()) break;
      if (decimator) {
        reduced.clear();
        decimator->process(block, reduced);
        full = feed(reduced);
      } else {
        full = feed(block);
      }
    }
    if (!full && decimator) {
      reduced.clear();
      decimator->finish(reduced);
      feed(reduced);
    }
    storeWindow(window, r);
  } catch (const RuntimeError&) {
    throw;                                 // a failed read
  } catch (const std::runtime_error& e) {  // libsoxr refused the rates or failed
    r = ParsedRecording{};
    r.formatError = formatError(e.what());
  }
  return r;
}

ParsedRecording decode(SoundFile& sound, Real highestRate) {
  return asSixteenBitEquivalent(sound.samplingFrequency(), highestRate, sound.frames(),
                                [&sound](std::vector<double>& block) { return sound.readMono(block); });
}

// Counts the bytes it hands on.
class CountedBytes : public ByteSource {
 public:
  explicit CountedBytes(ByteSource& in) : in_(in) {}
  int next() override {
    const int b = in_.next();
    if (b >= 0) ++count_;
    return b;
  }
  std::uint64_t count() const { return count_; }

 private:
  ByteSource& in_;
  std::uint64_t count_ = 0;
};

// The 16-bit rules from byte 0. When the fmt chunk was found elsewhere than
// at byte 12 (behind a LIST or JUNK chunk, as some encoders write), bytes
// 24-25 belong to that other chunk: the rate is then the fmt chunk's. A rate
// above highestRate is decimated as a decoded recording is: every 16-bit
// value after the length field, to the end of the file, is the audio.
ParsedRecording bySixteenBitRules(std::FILE* file, Real highestRate, const WaveInspection& head = {}) {
  constexpr std::uint64_t kUsualFormatOffset = 12;  // bytes: right after "RIFF....WAVE"
  std::optional<Real> rate;
  if (head.format && head.formatOffset != kUsualFormatOffset) rate = head.format->samplingFrequency;
  std::rewind(file);
  FileBytes bytes(file);
  CountedBytes counted(bytes);
  const Real headRate = readSixteenBitHead(counted);
  const Real recordedRate = rate ? *rate : headRate;
  if (decimationFactorFor(recordedRate, highestRate) == 1) {
    std::rewind(file);
    FileBytes again(file);
    return parseWaveRecording(again, rate);
  }

  struct stat st {};
  if (::fstat(::fileno(file), &st) != 0) throw RuntimeError(error_code::kDiskRead);
  const auto total = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t after = total > counted.count() ? total - counted.count() : 0;  // bytes after the tag
  const long long values = std::max<long long>(static_cast<long long>(after / 2) - kLengthFieldValues, 0);
  int value = 0;
  for (int i = 0; i < kLengthFieldValues; ++i) (void)nextSixteenBitValue(bytes, value);
  return asSixteenBitEquivalent(recordedRate, highestRate, values, [&bytes](std::vector<double>& block) -> const char* {
    block.clear();
    int v = 0;
    while (block.size() < kBlockFrames && nextSixteenBitValue(bytes, v)) block.push_back(v);
    return nullptr;
  });
}

// Frames to read from a recording at `rate`: all without a limit.
long long framesToRead(FrameLimit limit, Real rate) {
  return limit ? std::max(0LL, limit(rate)) : std::numeric_limits<long long>::max();
}

// Every 16-bit value after the "data" tag and its length field, the tag
// found and the rate taken as the 16-bit rules do; at most limit(rate).
WholeRecording wholeBySixteenBitRules(std::FILE* file, FrameLimit limit) {
  std::rewind(file);
  FileBytes in(file);
  const auto need = [&in] {
    const int b = in.next();
    if (b < 0) throw RuntimeError(error_code::kDiskRead);
    return b;
  };
  constexpr int kRateOffset = 24;       // bytes: low half of the rate field
  constexpr int kTagSearchOffset = 36;  // bytes: where the search for "data" starts
  constexpr int kLengthField = 4;       // bytes after the tag
  WholeRecording w;
  for (int i = 0; i < kRateOffset; ++i) need();
  const int lo = need();
  const int hi = need();
  w.samplingFrequency = lo + 256 * hi;
  for (int i = kRateOffset + 2; i < kTagSearchOffset; ++i) need();
  // "data" cannot overlap itself, so a byte that breaks the match can only
  // start a new one when it is the tag's first byte.
  constexpr std::string_view kTag = "data";
  std::size_t matched = 0;
  while (matched < kTag.size()) {
    const int b = need();
    matched = (b == kTag[matched]) ? matched + 1 : (b == kTag[0] ? 1 : 0);
  }
  for (int i = 0; i < kLengthField; ++i) {
    if (in.next() < 0) return w;
  }
  const long long most = framesToRead(limit, w.samplingFrequency);
  while (static_cast<long long>(w.samples.size()) < most) {
    const int l = in.next();
    if (l < 0) break;
    const int h = in.next();
    if (h < 0) break;
    w.samples.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(l | (h << 8))));
  }
  return w;
}

WholeRecording wholeDecoded(SoundFile& sound, FrameLimit limit) {
  WholeRecording w;
  w.samplingFrequency = sound.samplingFrequency();
  const long long most = framesToRead(limit, w.samplingFrequency);
  std::vector<double> block;
  while (static_cast<long long>(w.samples.size()) < most) {
    if (const char* damage = sound.readMono(block)) {
      w.error = formatError(damage);
      w.samples.clear();
      return w;
    }
    if (block.empty()) break;
    const auto room = static_cast<std::size_t>(most - static_cast<long long>(w.samples.size()));
    w.samples.insert(w.samples.end(), block.begin(), block.begin() + std::min(room, block.size()));
  }
  return w;
}

bool endsWithTxt(std::string_view path) {
  constexpr std::string_view kExt = ".txt";
  return path.size() >= kExt.size() && ::strcasecmp(path.substr(path.size() - kExt.size()).data(), ".txt") == 0;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

WholeRecording withoutSlack(WholeRecording w);

}  // namespace

ParsedRecording readWaveRecording(std::FILE* file, bool asRecorded) {
  const int fd = ::fileno(file);
  const Real highestRate = highestUndecimatedRate(asRecorded);
  const WaveInspection head = inspectWaveHeader(preadFrom(fd), highestRate);
  switch (head.reading) {
    case WaveReading::SixteenBitRules:
      return bySixteenBitRules(file, highestRate, head);
    case WaveReading::Refused: {
      ParsedRecording r;
      r.formatError = formatError(head.reason);
      return r;
    }
    case WaveReading::Decoder: {
      SoundFile sound(fd);
      if (!sound.open()) {
        ParsedRecording r;
        r.formatError = refusedByDecoder(sound.message());
        return r;
      }
      return decode(sound, highestRate);
    }
    case WaveReading::NotRiff:
      break;
  }
  SoundFile sound(fd);
  if (sound.open()) return decode(sound, highestRate);
  if (sound.unknownFormat()) return bySixteenBitRules(file, highestRate);
  ParsedRecording r;
  r.formatError = refusedByDecoder(sound.message());
  return r;
}

WholeRecording readWholeRecording(const std::string& path, FrameLimit limit) {
  std::unique_ptr<std::FILE, FileCloser> file(openRegularFileForReading(path));
  WholeRecording w;
  if (!file) {
    w.error = kOpeningError;
    return w;
  }
  try {
    if (endsWithTxt(path)) {
      FileBytes bytes(file.get());
      ParsedRecording r = parseWholeTextRecording(bytes, limit);
      if (!r.complete) {
        w.error = kTooSmall;
        return w;
      }
      w.samplingFrequency = r.samplingFrequency;
      w.samples = std::move(r.samples);
      return withoutSlack(std::move(w));
    }
    const int fd = ::fileno(file.get());
    const WaveInspection head = inspectWaveHeader(preadFrom(fd));
    if (head.reading == WaveReading::Refused) {
      w.error = formatError(head.reason);
      return w;
    }
    // With a readable fmt chunk the decoder knows where the data chunk ends;
    // only a file it cannot open is left to the 16-bit rules.
    if (head.format || head.reading == WaveReading::NotRiff) {
      SoundFile sound(fd);
      if (sound.open()) return withoutSlack(wholeDecoded(sound, limit));
      if (head.reading == WaveReading::Decoder || (head.reading == WaveReading::NotRiff && !sound.unknownFormat())) {
        w.error = refusedByDecoder(sound.message());
        return w;
      }
    }
    return withoutSlack(wholeBySixteenBitRules(file.get(), limit));
  } catch (const RuntimeError& e) {
    WholeRecording failed;
    failed.error = "Runtime error " + std::to_string(e.code());
    return failed;
  }
}

namespace {

// The samples grew by doubling: what the vector holds beyond a quarter more
// than they need goes back before the estimate allocates its own buffers.
WholeRecording withoutSlack(WholeRecording w) {
  if (w.samples.capacity() > w.samples.size() + w.samples.size() / 4) w.samples.shrink_to_fit();
  return w;
}

}  // namespace

}  // namespace ofdm
