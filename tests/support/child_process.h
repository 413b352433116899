// Test support: one of the built programs run as a child process in the
// current directory, its input typed by the test (through a pipe or an 80 by
// 25 pseudo-terminal) or closed, its output collected, optionally under a
// file size limit with SIGXFSZ at its default action, as a shell's ulimit -f
// leaves it, or as the user nobody.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace ofdm::test {

// A built program by its path under the build directory ("app/ofdm-analyser").
inline std::string builtProgram(const std::string& relative) {
  const char* build = std::getenv("OFDM_BUILD_DIR");
  return std::string(build != nullptr ? build : "..") + "/" + relative;
}

struct ChildOptions {
  bool pty = false;                     // a terminal; else pipes, stderr with stdout
  bool closedInput = false;             // with pipes: descriptor 0 not open at all
  std::optional<rlim_t> fileSizeLimit;  // bytes
  bool asNobody = false;                // drop root, so that permissions hold
};

// The user the permission cases drop to, so that a file's mode bits hold.
inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNogroup = 65534;

class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  ChildProcess(const std::vector<std::string>& argv, const ChildOptions& o = {}) {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if (o.pty) {
      winsize ws{};
      ws.ws_row = 25;
      ws.ws_col = 80;
      if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) std::abort();
      ::fcntl(master_, F_SETFD, FD_CLOEXEC);
      ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
      ::tcgetattr(slave_, &before_);
    } else if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      std::abort();
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (o.pty) {
        ::setsid();
        ::ioctl(slave_, TIOCSCTTY, 0);
        ::dup2(slave_, 0);
        ::dup2(slave_, 1);
        ::dup2(slave_, 2);
      } else {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        if (o.closedInput) {
          ::close(0);
        } else {
          ::dup2(in[0], 0);
        }
      }
      if (o.fileSizeLimit) {
        ::signal(SIGXFSZ, SIG_DFL);
        const rlimit r{*o.fileSizeLimit, *o.fileSizeLimit};
        ::setrlimit(RLIMIT_FSIZE, &r);
      }
      if (o.asNobody && ::getuid() == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0) ::_exit(126);
      }
      ::unsetenv("DISPLAY");
      ::setenv("TERM", "xterm-256color", 1);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    if (o.pty) {
      toChild_ = fromChild_ = master_;
    } else {
      ::close(in[0]);
      ::close(out[1]);
      toChild_ = in[1];
      fromChild_ = out[0];
      if (o.closedInput) closeInput();
    }
  }
  ~ChildProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
    closeInput();
    if (fromChild_ >= 0 && fromChild_ != master_) ::close(fromChild_);
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool type(const std::string& keys) {
    return ::write(toChild_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
  }
  void closeInput() {
    if (toChild_ >= 0 && toChild_ != master_) ::close(toChild_);
    toChild_ = -1;
  }
  void signal(int sig) { ::kill(pid_, sig); }

  // Collects output until `text` has appeared after what earlier waits found.
  bool waitFor(const std::string& text, int seconds = 60) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (output_.find(text, searched_) == std::string::npos) {
      if (Clock::now() > end || !readSome(100)) return false;
    }
    searched_ = output_.find(text, searched_) + text.size();
    return true;
  }

  // The wait status once the child has ended; nullopt after `seconds`.
  std::optional<int> waitExit(int seconds = 60) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (!status_ && Clock::now() < end) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = st;
        break;
      }
      readSome(20);
    }
    while (readSome(0)) {
    }
    return status_;
  }

  const std::string& output() const { return output_; }

  // The pseudo-terminal's modes as the child left them, against those it found.
  bool terminalRestored() const {
    termios after{};
    ::tcgetattr(slave_, &after);
    return after.c_lflag == before_.c_lflag && after.c_iflag == before_.c_iflag && after.c_oflag == before_.c_oflag &&
           after.c_cflag == before_.c_cflag;
  }

 private:
  // false at the end of the output.
  bool readSome(int timeoutMs) {
    pollfd p{fromChild_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return timeoutMs > 0 && !status_;
    char buf[4096];
    const ssize_t n = ::read(fromChild_, buf, sizeof buf);
    if (n <= 0) return false;
    output_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int toChild_ = -1, fromChild_ = -1, master_ = -1, slave_ = -1;
  termios before_{};
  std::string output_;
  std::size_t searched_ = 0;
  std::optional<int> status_;
};

inline bool exitedWith(const std::optional<int>& status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

}  // namespace ofdm::test
