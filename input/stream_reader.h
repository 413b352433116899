// Reading a recording of any length, or a raw stream, block by block: the
// scanner's reader. A file is decoded by libsndfile (every format it knows),
// its channels averaged to mono on the 16-bit scale; a file libsndfile does
// not know whose first token is a sampling frequency is read as the
// analyser's text recording (the rate, then one value per line, by the
// loader's rules and on its scale, the values taken as they stand); a raw stream gives
// 16-bit or 32-bit float little-endian mono values from a descriptor (a
// pipe, standard input). Above 55000 Hz the values are decimated by the
// smallest whole factor that brings the rate to 55000 Hz or below, as the
// loader does with a recording taken as recorded. Only the current block is
// held, so a recording of a day costs no more memory than one of a minute.
// No console, no analysis.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/decimator.h"

namespace ofdm {

enum class RawFormat { S16le, F32le };

class SampleStream {
 public:
  ~SampleStream();
  SampleStream(const SampleStream&) = delete;
  SampleStream& operator=(const SampleStream&) = delete;

  // A recording file; `error` says why it cannot be read (then the stream is
  // empty). A text recording's rate must lie from kScanLowestRate to
  // kScanHighestRecordedRate.
  static std::unique_ptr<SampleStream> openFile(const std::string& path, std::string& error);
  // Raw values from an open descriptor (not closed here); rate in Hz, > 0.
  static std::unique_ptr<SampleStream> openRaw(int fd, RawFormat format, double rate);

  // The next values, decimated where the rate asks for it: false at the end
  // (or on an error, which error() then names). A block may be empty while
  // the decimator fills.
  bool next(std::vector<double>& block);

  double recordedRate() const { return recordedRate_; }
  double rate() const { return recordedRate_ / factor_; }  // Hz, of the values handed on
  int decimationFactor() const { return factor_; }
  // Frames the header announces at the recorded rate; none for a stream.
  std::optional<long long> announcedFrames() const { return announced_; }
  long long framesRead() const { return framesRead_; }  // at the recorded rate
  int channels() const { return channels_; }
  // Why reading stopped early (a damaged or cut file, a stream that ended
  // inside a sample, a read error); empty when the whole input was read.
  const std::string& error() const { return error_; }

 private:
  SampleStream() = default;
  struct Text;  // the reading position in a text recording
  bool readRecorded(std::vector<double>& out);  // the next block at the recorded rate
  bool openText(std::string& error);  // false: not a text recording, or one that cannot be scanned
  bool readText(std::vector<double>& out);

  void* sndfile_ = nullptr;  // SNDFILE*
  int fd_ = -1;
  bool ownsFd_ = false;
  bool raw_ = false;
  RawFormat format_ = RawFormat::S16le;
  double recordedRate_ = 0;
  int factor_ = 1;
  int channels_ = 1;
  std::optional<long long> announced_;
  long long framesRead_ = 0;
  bool ended_ = false;
  std::string error_;
  std::string cutShort_;  // set when the header announces more than the file holds
  std::unique_ptr<Decimator> decimator_;
  std::vector<double> recorded_;
  std::vector<double> interleaved_;
  std::vector<unsigned char> bytes_;
  std::size_t carry_ = 0;  // bytes of an incomplete raw value kept for the next read
  std::unique_ptr<Text> text_;
};

// The rate above which the scanner decimates, Hz.
inline constexpr double kScanHighestRate = kHighestAsRecordedRate;
// The rates, Hz, a text recording (whose rate is any number) may give to be
// scanned: those a raw stream may be given.
inline constexpr double kScanLowestRate = 1000;
inline constexpr double kScanHighestRecordedRate = 1.0e7;

}  // namespace ofdm
