#include "input/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "input/ending_signals.h"

namespace ofdm {

namespace {

// The temporary files of the writes under way. Their lock is held from the
// creation of a file until its name is here, and from its rename until it
// is gone from here; the watcher takes it for good before it removes them.
// Never destroyed: the watcher may still look at them while the run exits.
std::mutex& temporariesLock() {
  static auto* m = new std::mutex;
  return *m;
}
std::vector<std::string>& temporaries() {
  static auto* names = new std::vector<std::string>;
  return *names;
}

sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, s);
  return set;
}

void forget(const std::string& name) {
  auto& names = temporaries();
  for (auto it = names.begin(); it != names.end(); ++it) {
    if (*it == name) {
      names.erase(it);
      return;
    }
  }
}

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
  const std::lock_guard<std::mutex> lock(temporariesLock());  // created and gone before the watcher may look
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
  std::string tmp;
  {
    const std::lock_guard<std::mutex> lock(temporariesLock());
    tmp = temporaryBeside(path, fd);
    if (fd < 0) return std::strerror(errno);
    try {
      temporaries().push_back(tmp);
    } catch (const std::bad_alloc&) {
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::strerror(ENOMEM);
    }
  }
  const auto removeTemporary = [&] {
    const std::lock_guard<std::mutex> lock(temporariesLock());
    ::unlink(tmp.c_str());
    forget(tmp);
  };
  const auto fail = [&](int error) {
    ::close(fd);
    removeTemporary();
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
    removeTemporary();
    return std::strerror(error);
  }
  const std::lock_guard<std::mutex> lock(temporariesLock());
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(tmp.c_str());
    forget(tmp);
    return std::strerror(error);
  }
  forget(tmp);
  return {};
}

void watchEndingSignals() {
  const sigset_t set = endingSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    temporariesLock().lock();  // kept: no temporary file comes or goes any more
    for (const std::string& name : temporaries()) ::unlink(name.c_str());
    // The run ends as the signal's default action ends it (the status a
    // shell reports, a core for quit), from this thread, where it is let through.
    ::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
  }).detach();
}

}  // namespace ofdm
