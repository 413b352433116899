// tempo.txt: the resampler's new samples on their way into `samples`. Only
// file handling lives here; what the numbers mean belongs to the stage.
#include "subcarrier/tempo_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "core/number_format.h"
#include "core/runtime_error.h"

namespace ofdm {

namespace {

constexpr const char* kLineEnd = "\r\n";  // DOS line ends, as in Memory.txt
constexpr int kReadBuffer = 64;           // characters: one 23-character line with room to spare

}  // namespace

TempoFile::TempoFile(std::string path) : path_(std::move(path)) {}

TempoFile::~TempoFile() { closeAndRemove(); }

void TempoFile::create() {
  closeAndRemove();
  // Unlink first and create exclusively: a link planted under this name is
  // replaced, never written through.
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
    throw RuntimeError(errorCodeFromErrno(errno, error_code::kDiskWrite));
  }
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    // Creating a file: a missing entry on the way is a missing directory.
    throw RuntimeError(errno == ENOENT ? error_code::kPathNotFound : errorCodeFromErrno(errno, error_code::kDiskWrite));
  }
  created_ = true;
  file_ = ::fdopen(fd, "wb");
  if (file_ == nullptr) {
    ::close(fd);
    throw RuntimeError(error_code::kDiskWrite);
  }
}

void TempoFile::writeValue(Ext value) {
  if (file_ == nullptr) throw RuntimeError(error_code::kFileNotOpen);
  std::string line = formatScientific23(value);
  line += kLineEnd;
  if (std::fwrite(line.data(), 1, line.size(), file_) != line.size()) throw RuntimeError(error_code::kDiskWrite);
}

std::vector<Real> TempoFile::readBack() {
  if (file_ == nullptr) throw RuntimeError(error_code::kFileNotOpen);
  const int closed = std::fclose(file_);
  file_ = nullptr;
  if (closed != 0) throw RuntimeError(error_code::kDiskWrite);

  std::FILE* in = std::fopen(path_.c_str(), "rb");
  if (in == nullptr) throw RuntimeError(errorCodeFromErrno(errno, error_code::kDiskRead));
  std::vector<Real> values;
  char buf[kReadBuffer];
  while (std::fgets(buf, sizeof buf, in) != nullptr) {
    std::string_view s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.remove_suffix(1);
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    if (s.empty()) continue;
    const std::optional<Ext> v = parseRealToken(s);
    if (!v) {
      std::fclose(in);
      throw RuntimeError(error_code::kInvalidNumericFormat);
    }
    values.push_back(static_cast<Real>(*v));
  }
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) throw RuntimeError(error_code::kDiskRead);
  return values;
}

void TempoFile::closeAndRemove() noexcept {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (created_) {
    ::unlink(path_.c_str());
    created_ = false;
  }
}

void TempoFile::removeOnSignal() const noexcept {
  if (created_) ::unlink(path_.c_str());
}

}  // namespace ofdm
