// The work files on disk and in memory.
#include "input/work_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "core/number_format.h"
#include "core/runtime_error.h"

namespace ofdm {

namespace {

constexpr const char* kLineEnd = "\r\n";  // DOS line ends
constexpr int kReadBuffer = 64;           // characters: one 23-character line with room to spare

// A line as the file holds it, read back as a number.
std::optional<Real> lineValue(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.remove_suffix(1);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  const std::optional<Ext> v = parseRealToken(s);
  if (!v) throw RuntimeError(error_code::kInvalidNumericFormat);
  return static_cast<Real>(*v);
}

}  // namespace

void WorkFile::write(Real first, std::span<const Real> values) {
  create();
  writeValue(first);
  for (const Real v : values) writeValue(v);
  flushWrites();
}

TextWorkFile::TextWorkFile(std::string path) : path_(std::move(path)) {}

TextWorkFile::~TextWorkFile() { closeAndRemove(); }

void TextWorkFile::create() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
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

void TextWorkFile::writeValue(Ext value) {
  if (file_ == nullptr) throw RuntimeError(error_code::kFileNotOpen);
  std::string line = formatScientific23(value);
  line += kLineEnd;
  if (std::fwrite(line.data(), 1, line.size(), file_) != line.size()) throw RuntimeError(error_code::kDiskWrite);
}

void TextWorkFile::flushWrites() {
  if (file_ == nullptr) throw RuntimeError(error_code::kFileNotOpen);
  if (std::fflush(file_) != 0) throw RuntimeError(error_code::kDiskWrite);
}

std::vector<Real> TextWorkFile::readBack() {
  if (file_ == nullptr) throw RuntimeError(error_code::kFileNotOpen);
  const int closed = std::fclose(file_);
  file_ = nullptr;
  if (closed != 0) throw RuntimeError(error_code::kDiskWrite);

  std::FILE* in = std::fopen(path_.c_str(), "rb");
  if (in == nullptr) throw RuntimeError(errorCodeFromErrno(errno, error_code::kDiskRead));
  std::vector<Real> values;
  char buf[kReadBuffer];
  try {
    while (std::fgets(buf, sizeof buf, in) != nullptr) {
      if (const std::optional<Real> v = lineValue(buf)) values.push_back(*v);
    }
  } catch (...) {
    std::fclose(in);
    throw;
  }
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) throw RuntimeError(error_code::kDiskRead);
  return values;
}

void TextWorkFile::closeAndRemove() noexcept {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (created_) {
    ::unlink(path_.c_str());
    created_ = false;
  }
}

void TextWorkFile::removeOnSignal() const noexcept {
  if (created_) ::unlink(path_.c_str());
}

void MemoryWorkFile::create() {
  lines_.clear();
  open_ = true;
  created_ = true;
}

void MemoryWorkFile::writeValue(Ext value) {
  if (!open_) throw RuntimeError(error_code::kFileNotOpen);
  lines_.push_back(*lineValue(formatScientific23(value)));
}

void MemoryWorkFile::flushWrites() {
  if (!open_) throw RuntimeError(error_code::kFileNotOpen);
}

std::vector<Real> MemoryWorkFile::readBack() {
  if (!open_) throw RuntimeError(error_code::kFileNotOpen);
  open_ = false;
  return lines_;
}

void MemoryWorkFile::closeAndRemove() noexcept {
  lines_.clear();
  open_ = false;
  created_ = false;
}

}  // namespace ofdm
