// The work files on disk and in memory.
#include "input/work_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "core/number_format.h"
#include "core/runtime_error.h"
#include "input/ending_signals.h"

namespace ofdm {

namespace {

constexpr const char* kLineEnd = "\r\n";   // DOS line ends
constexpr std::size_t kReadChunk = 16384;  // bytes read at a time
constexpr std::size_t kLongestLine = 64;   // characters: one 23-character line with room to spare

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

// Qualified: a destructor runs this class's own removal, whatever derives from it.
TextWorkFile::~TextWorkFile() { TextWorkFile::closeAndRemove(); }

void TextWorkFile::closeDescriptors() noexcept {
  writing_ = false;
  if (file_ != nullptr) {
    std::fclose(file_);  // closes fd_ as well
    file_ = nullptr;
    fd_ = -1;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void TextWorkFile::create() {
  closeDescriptors();
  const EndingSignalsHeld held;  // until the new file is known as ours
  created_ = false;
  // Unlink first and create exclusively: a link planted under this name is
  // replaced, never written through.
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
    throw RuntimeError(errorCodeFromErrno(errno, error_code::kDiskWrite));
  }
  // Read and write: the file is read back through this same descriptor.
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd_ < 0) {
    // Creating a file: a missing entry on the way is a missing directory.
    throw RuntimeError(errno == ENOENT ? error_code::kPathNotFound : errorCodeFromErrno(errno, error_code::kDiskWrite));
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str());
    throw RuntimeError(error_code::kDiskWrite);
  }
  device_ = st.st_dev;
  inode_ = st.st_ino;
  created_ = true;
  file_ = ::fdopen(fd_, "wb");
  if (file_ == nullptr) throw RuntimeError(error_code::kDiskWrite);  // the file is deleted by closeAndRemove
  writing_ = true;
}

void TextWorkFile::writeValue(Ext value) {
  if (!writing_) throw RuntimeError(error_code::kFileNotOpen);
  std::string line = formatScientific23(value);
  line += kLineEnd;
  if (std::fwrite(line.data(), 1, line.size(), file_) != line.size()) throw RuntimeError(error_code::kDiskWrite);
}

void TextWorkFile::flushWrites() {
  if (!writing_) throw RuntimeError(error_code::kFileNotOpen);
  if (std::fflush(file_) != 0) throw RuntimeError(error_code::kDiskWrite);
}

bool TextWorkFile::nameIsOurs() const noexcept {
  if (!created_) return false;
  struct stat st {};
  return ::lstat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == device_ && st.st_ino == inode_;
}

std::vector<Real> TextWorkFile::readBack() {
  if (!writing_) throw RuntimeError(error_code::kFileNotOpen);
  // Every line goes to the file before it is read; the writing ends here.
  // The descriptor itself stays open until the file is deleted, so that its
  // inode cannot be handed to another file meanwhile.
  writing_ = false;
  if (std::fflush(file_) != 0) throw RuntimeError(error_code::kDiskWrite);
  if (!nameIsOurs()) throw RuntimeError(error_code::kFileNotFound);

  std::vector<Real> values;
  std::string line;
  char buf[kReadChunk];
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd_, buf, sizeof buf, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw RuntimeError(error_code::kDiskRead);
    }
    if (n == 0) break;
    at += n;
    for (ssize_t i = 0; i < n; ++i) {
      line += buf[i];
      if (buf[i] == '\n') {
        if (const std::optional<Real> v = lineValue(line)) values.push_back(*v);
        line.clear();
      } else if (line.size() > kLongestLine) {
        throw RuntimeError(error_code::kInvalidNumericFormat);  // no number is this long
      }
    }
  }
  if (const std::optional<Real> v = lineValue(line)) values.push_back(*v);
  return values;
}

void TextWorkFile::closeAndRemove() noexcept {
  // Deleted only while the name is the file created: what another process
  // put in its place is not ours to delete. Checked while the descriptor
  // is still open, so that the inode compared cannot have been reused.
  if (nameIsOurs()) ::unlink(path_.c_str());
  created_ = false;
  closeDescriptors();
}

void TextWorkFile::removeOnSignal() const noexcept {
  if (nameIsOurs()) ::unlink(path_.c_str());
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

namespace ofdm {

WorkDirectoryLock::WorkDirectoryLock(const std::string& directory) {
  fd_ = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  int r = 0;
  do {
    r = ::flock(fd_, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r == 0) {
    outcome_ = Outcome::Held;
    return;
  }
  outcome_ = errno == EWOULDBLOCK ? Outcome::Busy : Outcome::Unlocked;
  ::close(fd_);
  fd_ = -1;
}

WorkDirectoryLock::~WorkDirectoryLock() {
  if (fd_ >= 0) ::close(fd_);  // releases the lock
}

}  // namespace ofdm
