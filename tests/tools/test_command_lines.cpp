// Every executable from the side of its command line, run as a child
// process: --help, --version and a refused argument, and a standard output
// that is full or closed. A refused command line must leave the terminal
// as it was: nothing written to it, its modes unchanged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/recordings.h"
#include "tests/support/temp_dir.h"

namespace ofdm {
namespace {

using Clock = std::chrono::steady_clock;

struct Tool {
  const char* name;
  const char* binary;  // under the build directory
};
const Tool kTools[] = {
    {"ofdm-analyser", "app/ofdm-analyser"},
    {"ofdm-report", "tools/ofdm-report"},
    {"ofdm-synth", "tools/ofdm-synth"},
    {"ofdm-screens", "tools/ofdm-screens"},
};

const Tool& tool(std::string_view name) {
  for (const Tool& t : kTools) {
    if (t.name == name) return t;
  }
  std::abort();
}

std::string readText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The exit code of a child, or -1 when it did not end by itself within a
// minute (it is killed then) or ended by a signal.
int waitExit(
    pid_t pid, const std::function<void()>& whileWaiting = [] {}) {
  const auto end = Clock::now() + std::chrono::seconds(60);
  int st = 0;
  while (::waitpid(pid, &st, WNOHANG) != pid) {
    if (Clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &st, 0);
      return -1;
    }
    whileWaiting();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::vector<char*> argvOf(const std::string& path, std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// What the child finds on descriptor 1.
enum class Stdout { File, Full, Closed };

struct ChildRun {
  int code = -1;
  std::string out;  // with Stdout::File
  std::string err;
};

// Runs a tool in the current directory with standard input at /dev/null
// and standard error into a file.
ChildRun run(const Tool& t, std::vector<std::string> args, Stdout out) {
  const std::string path = std::string(std::getenv("OFDM_BUILD_DIR")) + "/" + t.binary;
  const std::vector<char*> argv = argvOf(path, args);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int o = out == Stdout::File   ? ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644)
                  : out == Stdout::Full ? ::open("/dev/full", O_WRONLY)
                                        : -1;
    ::dup2(in, 0);
    ::dup2(err, 2);
    if (o >= 0) ::dup2(o, 1);
    for (const int fd : {in, err, o}) {
      if (fd > 2) ::close(fd);
    }
    if (out == Stdout::Closed) ::close(1);
    ::unsetenv("DISPLAY");
    ::setenv("TERM", "xterm-256color", 1);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  ChildRun r;
  r.code = waitExit(pid);
  if (out == Stdout::File) r.out = readText("stdout.txt");
  r.err = readText("stderr.txt");
  return r;
}

std::string joined(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += " " + a;
  return s;
}

TEST(CommandLines, HelpVersionAndRefusedArguments) {
  test::TempWorkDir dir;
  test::writeWaveRecording(test::demoLikeRecording(1, 30, 0));
  struct Case {
    std::string tool;
    std::vector<std::string> args;
    int code;
    bool usageOut;       // the usage on stdout (else stdout is empty)
    std::string errHas;  // on stderr with the usage (empty: stderr is empty)
  };
  std::vector<Case> cases;
  for (const Tool& t : kTools) {
    cases.push_back({t.name, {"--help"}, 0, true, ""});
    cases.push_back({t.name, {"-h"}, 0, true, ""});
    cases.push_back({t.name, {"--frobnicate"}, 2, false, "unknown option --frobnicate"});
  }
  const std::vector<Case> more = {
      // The analyser takes one option and no operand: a recording is never named.
      {"ofdm-analyser", {"DATAOFDM.WAV"}, 2, false, "unexpected argument 'DATAOFDM.WAV'"},
      {"ofdm-analyser", {"--as-recorded", "x"}, 2, false, "unexpected argument 'x'"},
      {"ofdm-analyser", {"--as-recorded", "--help"}, 0, true, ""},
      {"ofdm-analyser", {"-"}, 2, false, "unexpected argument '-'"},
      {"ofdm-report", {}, 2, false, "no FILE given"},
      {"ofdm-report", {"DATAOFDM.WAV", "--bogus"}, 2, false, "unknown option --bogus"},
      {"ofdm-synth", {"--out", "x.txt", "--bogus=1"}, 2, false, "unknown option --bogus"},
      {"ofdm-synth", {"stray"}, 2, false, "unexpected argument 'stray'"},
      {"ofdm-screens", {"."}, 2, false, "needs RECORDING_DIR and OUT_DIR"},
      {"ofdm-screens", {".", "out", "more"}, 2, false, "needs RECORDING_DIR and OUT_DIR"},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + joined(c.args));
    const ChildRun r = run(tool(c.tool), c.args, Stdout::File);
    EXPECT_EQ(r.code, c.code);
    const std::string usage = "usage: " + c.tool;
    if (c.usageOut) {
      EXPECT_EQ(r.out.rfind(usage, 0), 0u) << r.out;
      EXPECT_NE(r.out.find("--version"), std::string::npos);
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.out, "");  // the dialogue did not start, nothing was made
      EXPECT_EQ(r.err.rfind(c.tool + ": " + c.errHas + "\n" + usage, 0), 0u) << r.err;
    }
  }
  // Nothing the refused command lines named was made or changed.
  EXPECT_FALSE(exists("x.txt"));
  EXPECT_FALSE(exists("out"));
  EXPECT_FALSE(exists("Memory.txt"));
}

TEST(CommandLines, OneVersionForEveryTool) {
  test::TempWorkDir dir;
  for (const Tool& t : kTools) {
    SCOPED_TRACE(t.name);
    const ChildRun r = run(t, {"--version"}, Stdout::File);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, std::string(t.name) + " " + OFDM_EXPECTED_VERSION + "\n");
    EXPECT_EQ(r.err, "");
  }
}

// Writing to a full device or a closed descriptor 1 fails: the tool says so
// on stderr and ends with 1. With descriptor 1 closed at the start the
// report and the generator do no work at all, so no file they open can take
// its number.
TEST(CommandLines, FailedStandardOutputIsAnError) {
  test::TempWorkDir dir;
  test::writeWaveRecording(test::demoLikeRecording(1, 30, 0));
  struct Case {
    std::string tool;
    std::vector<std::string> args;
    Stdout out;
    int code;
    std::string errHas;  // empty: stderr is empty
  };
  const Case cases[] = {
      {"ofdm-report", {"DATAOFDM.WAV"}, Stdout::File, 0, ""},
      {"ofdm-report", {"DATAOFDM.WAV"}, Stdout::Full, 1, "cannot write to standard output: No space left on device"},
      {"ofdm-report", {"DATAOFDM.WAV", "DATAOFDM.WAV"}, Stdout::Closed, 1, "standard output is closed"},
      {"ofdm-report", {"--help"}, Stdout::Full, 1, "cannot write to standard output"},
      {"ofdm-synth",
       {"--out", "made.wav"},
       Stdout::Full,
       1,
       "cannot write to standard output: No space left on device"},
      {"ofdm-synth", {"--out", "never.wav"}, Stdout::Closed, 1, "standard output is closed"},
      {"ofdm-synth", {"--version"}, Stdout::Closed, 1, "cannot write to standard output"},
      {"ofdm-analyser", {"--help"}, Stdout::Full, 1, "cannot write to standard output"},
      {"ofdm-analyser", {"--version"}, Stdout::Closed, 1, "cannot write to standard output: Bad file descriptor"},
      {"ofdm-screens", {"--version"}, Stdout::Full, 1, "cannot write to standard output"},
      {"ofdm-screens", {"--help"}, Stdout::Closed, 1, "cannot write to standard output"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + joined(c.args) +
                 (c.out == Stdout::Full     ? " >/dev/full"
                  : c.out == Stdout::Closed ? " >&-"
                                            : ""));
    const ChildRun r = run(tool(c.tool), c.args, c.out);
    EXPECT_EQ(r.code, c.code);
    if (c.errHas.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.err.rfind(c.tool + ": " + c.errHas, 0), 0u) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
  }
  // Written before its truth failed to print; not started with the output closed.
  EXPECT_TRUE(exists("made.wav"));
  EXPECT_FALSE(exists("never.wav"));
  EXPECT_FALSE(exists("Memory.txt"));
}

// The analyser refusing its command line on a real terminal: the usage on
// stderr, not a byte on the terminal, the terminal's modes as they were.
TEST(CommandLines, RefusedAnalyserCommandLineLeavesTheTerminalAlone) {
  test::TempWorkDir dir;
  test::writeWaveRecording(test::demoLikeRecording(1, 30, 0));
  for (std::vector<std::string> args : {std::vector<std::string>{"--frobnicate"}, {"--as-recorded", "DATAOFDM.WAV"}}) {
    SCOPED_TRACE(joined(args));
    int master = -1;
    int slave = -1;
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    termios before{};
    ::tcgetattr(slave, &before);
    const std::string path = std::string(std::getenv("OFDM_BUILD_DIR")) + "/" + tool("ofdm-analyser").binary;
    const std::vector<char*> argv = argvOf(path, args);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setsid();
      ::ioctl(slave, TIOCSCTTY, 0);
      const int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(slave, 0);
      ::dup2(slave, 1);
      ::dup2(err, 2);
      ::close(err);
      ::close(slave);
      ::close(master);
      ::setenv("TERM", "xterm-256color", 1);
      ::unsetenv("DISPLAY");
      ::execv(path.c_str(), argv.data());
      ::_exit(127);
    }
    std::string terminal;
    const auto drain = [&] {
      pollfd p{master, POLLIN, 0};
      char buf[4096];
      while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        terminal.append(buf, static_cast<std::size_t>(n));
      }
    };
    EXPECT_EQ(waitExit(pid, drain), 2);
    drain();
    EXPECT_EQ(terminal, "");
    termios after{};
    ::tcgetattr(slave, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_NE(readText("stderr.txt").find("usage: ofdm-analyser"), std::string::npos);
    ::close(master);
    ::close(slave);
  }
}

}  // namespace
}  // namespace ofdm
