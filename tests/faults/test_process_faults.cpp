// The real analyser as a child process under faults from outside: odd
// things named DATAOFDM.WAV, a full disk, standard input closed or at its
// end at each kind of question, and SIGINT, SIGTERM and SIGHUP at a prompt
// and during a computation. Each must end as designed, in bounded time,
// with the terminal restored, no work file left and the recording unchanged.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/recordings.h"
#include "tests/support/temp_dir.h"

namespace ofdm {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string analyserPath() {
  const char* build = std::getenv("OFDM_BUILD_DIR");
  return std::string(build != nullptr ? build : "..") + "/app/ofdm-analyser";
}

void writeRecording() { test::writeWaveRecording(test::demoLikeRecording(5, 30, 0)); }

bool noWorkFiles() {
  struct stat st {};
  return ::lstat("Memory.txt", &st) != 0 && ::lstat("tempo.txt", &st) != 0;
}

enum class Input {
  Pipe,    // written by the test, closed to give the end of input
  Closed,  // descriptor 0 not open at all
  Pty,     // a terminal (80 by 25) the test types into
};

struct Options {
  Input input = Input::Pipe;
  std::optional<rlim_t> fileSizeLimit;  // bytes, SIGXFSZ at its default action
  bool asNobody = false;                // drop root, so that permissions hold
  std::string program;                  // the analyser to start; empty: the build's
};

using test::kNobody;
using test::kNogroup;

// The first directory on the way to `path` (or `path` itself) that the
// user nobody may not enter or execute; empty when nobody reaches it. The
// check runs in a child that has dropped root, so it asks the kernel and
// not a reading of the mode bits.
std::string blockedForNobody(const fs::path& path) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string blocked;
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0) {
      blocked = "(cannot become nobody)";
    } else {
      fs::path walked;
      for (const fs::path& part : fs::absolute(path)) {
        walked /= part;
        if (::access(walked.c_str(), X_OK) != 0) {
          blocked = walked.string();
          break;
        }
      }
    }
    if (::write(fds[1], blocked.data(), blocked.size()) < 0) ::_exit(1);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string blocked;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) blocked.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  return blocked;
}

// The build's analyser where nobody can start it, else a copy of it in a
// directory of its own under the temporary directory (a build tree under a
// home directory of mode 0700 is out of nobody's reach). The copy lives as
// long as the test program.
class AnalyserForNobody {
 public:
  AnalyserForNobody() {
    path_ = analyserPath();
    blocked_ = blockedForNobody(path_);
    if (blocked_.empty()) return;
    std::string tmpl = (fs::temp_directory_path() / "ofdm-analyser-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return;
    copyDir_ = tmpl;
    const fs::path copy = copyDir_ / "ofdm-analyser";
    std::error_code ec;
    if (!fs::copy_file(path_, copy, ec)) return;
    fs::permissions(copyDir_,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec,
                    ec);
    if (ec) return;
    const std::string copyBlocked = blockedForNobody(copy);
    if (!copyBlocked.empty()) {
      blocked_ += " (on the way to the build) nor " + copyBlocked + " (on the way to the copy)";
      return;
    }
    path_ = copy.string();
    blocked_.clear();
  }
  ~AnalyserForNobody() {
    std::error_code ec;
    if (!copyDir_.empty()) fs::remove_all(copyDir_, ec);
  }
  AnalyserForNobody(const AnalyserForNobody&) = delete;
  AnalyserForNobody& operator=(const AnalyserForNobody&) = delete;

  const std::string& path() const { return path_; }
  // Why nobody cannot start any copy: the directories in the way.
  const std::string& blocked() const { return blocked_; }

 private:
  std::string path_;
  std::string blocked_;
  fs::path copyDir_;
};

Options withInput(Input input) {
  Options o;
  o.input = input;
  return o;
}

// The analyser started in the current directory, its output collected.
class Analyser : public test::ChildProcess {
 public:
  explicit Analyser(const Options& o)
      : ChildProcess({o.program.empty() ? analyserPath() : o.program}, childOptions(o)) {}
  void type(const std::string& keys) {
    if (!ChildProcess::type(keys)) ADD_FAILURE() << "write";
  }

 private:
  static test::ChildOptions childOptions(const Options& o) {
    test::ChildOptions c;
    c.pty = o.input == Input::Pty;
    c.closedInput = o.input == Input::Closed;
    c.fileSizeLimit = o.fileSizeLimit;
    c.asNobody = o.asNobody;
    return c;
  }
};

using test::exitedWith;

constexpr const char* kIntroduction = "if such file not exist then press any another key";
constexpr const char* kOpeningError = "Input file oppening error, verify the file preparing, please";

TEST(FaultRecordingFile, WhatCannotBeOpenedIsReportedAtOnce) {
  // As root the analyser drops to nobody, who must reach both the program
  // and the working directory.
  std::optional<AnalyserForNobody> program;
  if (::getuid() == 0) {
    program.emplace();
    std::string blocked = program->blocked();
    // Each case's own directory is opened to everyone below it.
    if (blocked.empty()) blocked = blockedForNobody(fs::temp_directory_path());
    if (!blocked.empty()) {
      GTEST_SKIP() << "the user nobody cannot enter " << blocked << "; a TMPDIR that nobody can enter would run this";
    }
  }
  struct Case {
    const char* name;
    void (*make)();
  };
  const Case cases[] = {
      {"a directory", [] { fs::create_directory("DATAOFDM.WAV"); }},
      {"a FIFO", [] { ::mkfifo("DATAOFDM.WAV", 0644); }},
      {"a dangling link", [] { fs::create_symlink("nowhere.wav", "DATAOFDM.WAV"); }},
      {"a link to a directory",
       [] {
         fs::create_directory("elsewhere");
         fs::create_symlink("elsewhere", "DATAOFDM.WAV");
       }},
      {"unreadable",
       [] {
         writeRecording();
         fs::permissions("DATAOFDM.WAV", fs::perms::none);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempWorkDir dir;
    fs::permissions(dir.path(), fs::perms::all);  // for the child without root
    c.make();
    Options o;
    o.asNobody = true;
    if (program) o.program = program->path();
    Analyser a(o);
    ASSERT_TRUE(a.waitFor(kIntroduction, 20)) << a.output();
    a.type("y");
    ASSERT_TRUE(a.waitFor(kOpeningError, 10)) << a.output();
    a.type("x");
    EXPECT_TRUE(exitedWith(a.waitExit(10), 0)) << a.output();
    EXPECT_TRUE(noWorkFiles());
  }
}

TEST(FaultRecordingFile, LinkToARecordingIsReadNotWritten) {
  test::TempWorkDir dir;
  test::writeWaveRecording(test::demoLikeRecording(5, 30, 0));
  fs::rename("DATAOFDM.WAV", "recording.wav");
  fs::create_symlink("recording.wav", "DATAOFDM.WAV");
  const auto before = test::readBytes("recording.wav");
  Analyser a({});
  ASSERT_TRUE(a.waitFor(kIntroduction, 20));
  a.type("y");
  ASSERT_TRUE(a.waitFor("for continue press ENTER", 60)) << a.output();
  a.closeInput();
  EXPECT_TRUE(exitedWith(a.waitExit(), 100)) << a.output();
  EXPECT_TRUE(fs::is_symlink("DATAOFDM.WAV"));
  EXPECT_EQ(test::readBytes("recording.wav"), before);
  EXPECT_TRUE(noWorkFiles());
}

TEST(FaultDisk, FullWhileTheListingIsWritten) {
  test::TempWorkDir dir;
  writeRecording();
  const auto before = test::readBytes("DATAOFDM.WAV");
  // The listing is some 196 KB; the recording is already there.
  Options o;
  o.fileSizeLimit = 64 * 1024;
  Analyser a(o);
  ASSERT_TRUE(a.waitFor(kIntroduction, 20));
  a.type("y");
  EXPECT_TRUE(a.waitFor("Runtime error 101", 30)) << a.output();
  EXPECT_TRUE(exitedWith(a.waitExit(), 101)) << a.output();
  EXPECT_TRUE(noWorkFiles());
  EXPECT_EQ(test::readBytes("DATAOFDM.WAV"), before);
}

// Answers typed one at a time, each once its question is on the screen;
// then the input ends while the last question waits.
struct Step {
  const char* question;
  const char* answer;
};

TEST(FaultInput, EndOfInputAtEachKindOfQuestionIsAReadError) {
  const Step kIntro{kIntroduction, "y"};
  const Step kPlot{"for continue press ENTER", "\n"};
  const Step kReport{"Press \"E\" for exit or any other key for continue", "x"};
  const Step kChannel{"it must be the number from range", "20\n"};
  const Step kDiagram{"making a new diagram press ENTER", "\n"};
  const Step kVerdict{"for continue - any other key", "x"};
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* last;  // the question at which the input ends; null: right after the answers
  };
  const std::vector<Case> cases = {
      {"the introduction key", {}, kIntroduction},
      {"the ENTER of a plot", {kIntro}, kPlot.question},
      {"the report's key", {kIntro, kPlot}, kReport.question},
      {"the channel number line", {kIntro, kPlot, kReport}, kChannel.question},
      {"the verdict key", {kIntro, kPlot, kReport, kChannel, kDiagram}, kVerdict.question},
      {"the menu key", {kIntro, kPlot, kReport, kChannel, kDiagram, kVerdict}, "1-st MENU"},
      {"the sampling frequency line",
       {kIntro,
        kPlot,
        kReport,
        kChannel,
        kDiagram,
        kVerdict,
        {"1-st MENU", "S"},
        {"another key for not changing", "S"}},
       "it must be integer from interval 6000 - 20000 Hz"},
      {"a number line half typed", {kIntro, kPlot, kReport, {"it must be the number from range", "2"}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempWorkDir dir;
    writeRecording();
    const auto before = test::readBytes("DATAOFDM.WAV");
    Analyser a({});
    for (const Step& s : c.steps) {
      ASSERT_TRUE(a.waitFor(s.question)) << s.question << "\n" << a.output();
      a.type(s.answer);
    }
    if (c.last != nullptr) {
      ASSERT_TRUE(a.waitFor(c.last)) << a.output();
    }
    a.closeInput();
    EXPECT_TRUE(a.waitFor("Runtime error 100", 20)) << a.output();
    EXPECT_TRUE(exitedWith(a.waitExit(), 100)) << a.output();
    EXPECT_TRUE(noWorkFiles());
    EXPECT_EQ(test::readBytes("DATAOFDM.WAV"), before);
  }
}

TEST(FaultInput, ClosedInputAtTheFirstQuestionAndAtTheTooSmallMessage) {
  {
    test::TempWorkDir dir;
    Analyser a(withInput(Input::Closed));
    EXPECT_TRUE(exitedWith(a.waitExit(20), 100)) << a.output();
    EXPECT_NE(a.output().find("Runtime error 100"), std::string::npos) << a.output();
  }
  {
    test::TempWorkDir dir;
    test::writeBytes("DATAOFDM.TXT", {'8', '0', '0', '0', '\n', '1', '\n'});
    Analyser a({});
    ASSERT_TRUE(a.waitFor(kIntroduction, 20));
    a.type("y");
    ASSERT_TRUE(a.waitFor("Input file too small", 20)) << a.output();
    a.closeInput();
    EXPECT_TRUE(exitedWith(a.waitExit(20), 100)) << a.output();
    EXPECT_TRUE(noWorkFiles());
  }
}

// At the introduction (a prompt) and right after the listing was created
// (the computations of the analysis pass): the signal ends the program,
// which restores the terminal and removes the listing first.
TEST(FaultSignal, EndsTheRunCleanlyAtAPromptAndDuringAComputation) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (bool computing : {false, true}) {
      SCOPED_TRACE(std::string(strsignal(sig)) + (computing ? " during a computation" : " at a prompt"));
      test::TempWorkDir dir;
      writeRecording();
      const auto before = test::readBytes("DATAOFDM.WAV");
      Analyser a(withInput(Input::Pty));
      // The terminal gets only the changed cells: one word of the question.
      ASSERT_TRUE(a.waitFor("another", 20)) << a.output();
      if (computing) {
        a.type("y");
        const auto end = Clock::now() + std::chrono::seconds(30);
        while (!fs::exists("Memory.txt") && Clock::now() < end)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(fs::exists("Memory.txt"));
      }
      a.signal(sig);
      const std::optional<int> status = a.waitExit(20);
      ASSERT_TRUE(status.has_value());
      EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == sig) << *status;
      EXPECT_TRUE(a.terminalRestored());
      // The last line, a line of its own, says how the run ended.
      EXPECT_NE(a.output().find("\nInterrupted\r"), std::string::npos) << a.output();
      EXPECT_TRUE(noWorkFiles());
      EXPECT_EQ(test::readBytes("DATAOFDM.WAV"), before);
    }
  }
}

}  // namespace
}  // namespace ofdm
