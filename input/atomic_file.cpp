#include "input/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "input/ending_signals.h"

namespace ofdm {

namespace {

// A hidden name in the target's directory, so that the rename stays on one
// file system; -1 in fd when it cannot be created.
std::string temporaryBeside(const std::string& path, int& fd) {
  const std::filesystem::path target(path);
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::string hidden = ".";
  hidden += target.filename().string();
  hidden += ".XXXXXX";
  std::string name = (dir / hidden).string();
  fd = ::mkstemp(name.data());
  return name;
}

}  // namespace

std::string checkCanWriteBeside(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return "a directory";
  const EndingSignalsHeld held;
  int fd = -1;
  const std::string tmp = temporaryBeside(path, fd);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  ::unlink(tmp.c_str());
  return {};
}

std::string writeFileAtomically(const std::string& path, std::string_view bytes) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return "a directory";
  const EndingSignalsHeld held;
  int fd = -1;
  const std::string tmp = temporaryBeside(path, fd);
  if (fd < 0) return std::strerror(errno);
  const auto fail = [&](int error) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::string(std::strerror(error == 0 ? EIO : error));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) return fail(EIO);
    done += static_cast<std::size_t>(n);
  }
  // Readable as an ordinary new file would be (mkstemp gives 0600).
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, 0666 & ~mask) != 0 || ::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(tmp.c_str());
    return std::strerror(error);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(tmp.c_str());
    return std::strerror(error);
  }
  return {};
}

}  // namespace ofdm
