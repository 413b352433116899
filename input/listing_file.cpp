// Memory.txt: the run's copy of the prepared samples.
#include "input/listing_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/number_format.h"
#include "core/runtime_error.h"

namespace ofdm {

ListingFile::ListingFile(std::string path) : path_(std::move(path)) {}

ListingFile::~ListingFile() {
  try {
    closeAndRemove();
  } catch (...) {
  }
}

void ListingFile::write(Real samplingFrequency, std::span<const Real> samples) {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  // Unlink first and create exclusively: a link planted under this name is
  // replaced, never written through.
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
    throw RuntimeError(errorCodeFromErrno(errno, error_code::kDiskWrite));
  }
  int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    // Creating a file: a missing entry on the way is a missing directory.
    throw RuntimeError(errno == ENOENT ? error_code::kPathNotFound : errorCodeFromErrno(errno, error_code::kDiskWrite));
  }
  file_ = ::fdopen(fd, "wb");
  if (file_ == nullptr) {
    ::close(fd);
    throw RuntimeError(error_code::kDiskWrite);
  }
  created_ = true;

  std::string text;
  text.reserve((samples.size() + 1) * 25);
  auto line = [&text](Ext v) {
    text += formatScientific23(v);
    text += "\r\n";
  };
  line(samplingFrequency);
  for (Real v : samples) line(v);
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0) {
    throw RuntimeError(error_code::kDiskWrite);
  }
}

std::vector<Real> ListingFile::readBack() {
  if (file_ == nullptr) throw RuntimeError(error_code::kFileNotOpen);
  if (std::fclose(file_) != 0) {
    file_ = nullptr;
    throw RuntimeError(error_code::kDiskWrite);
  }
  file_ = nullptr;
  std::FILE* in = std::fopen(path_.c_str(), "rb");
  if (in == nullptr) throw RuntimeError(errorCodeFromErrno(errno, error_code::kDiskRead));
  std::vector<Real> values;
  char buf[64];
  while (std::fgets(buf, sizeof buf, in) != nullptr) {
    std::string_view s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.remove_suffix(1);
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    if (s.empty()) continue;
    auto v = parseRealToken(s);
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

void ListingFile::removeOnSignal() const noexcept {
  if (created_) ::unlink(path_.c_str());
}

void ListingFile::closeAndRemove() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (created_) {
    ::unlink(path_.c_str());
    created_ = false;
  }
}

}  // namespace ofdm
