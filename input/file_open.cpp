// Opening a recording without blocking on a FIFO or acting on a device.
#include "input/file_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ofdm {

std::FILE* openRegularFileForReading(const std::string& path) {
  // The type is checked before the open: opening a FIFO blocks until a
  // writer comes, and opening a device can act on it. O_NONBLOCK and the
  // second check cover a name replaced between the two calls.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return nullptr;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  // Regular files never block; the flag is cleared so reads stay plain.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* f = ::fdopen(fd, "rb");
  if (f == nullptr) ::close(fd);
  return f;
}

}  // namespace ofdm
