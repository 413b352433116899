// The work files of the real programs run as child processes: two analysers
// in one directory, a file size limit (ulimit -f) with SIGXFSZ at its default
// action, and a pipe or a link to a device put in place of the listing
// before the sampling frequency change reads it back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/program.h"
#include "tests/support/child_process.h"
#include "tests/support/recordings.h"
#include "tests/support/temp_dir.h"

namespace ofdm {
namespace {

namespace fs = std::filesystem;
using test::ChildOptions;
using test::ChildProcess;
using test::exitedWith;

const std::string kAnalyser = test::builtProgram("app/ofdm-analyser");
constexpr const char* kIntroduction = "if such file not exist then press any another key";
constexpr const char* kFirstPlot = "for continue press ENTER";

void writeRecording() { test::writeWaveRecording(test::demoLikeRecording(5, 30, 0)); }

bool entryExists(const char* name) {
  struct stat st {};
  return ::lstat(name, &st) == 0;
}

std::set<std::string> directoryEntries() {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(".")) names.insert(e.path().filename().string());
  return names;
}

// What a second process could have changed about a file.
struct FileSnapshot {
  ino_t inode = 0;
  timespec modified{};
  std::vector<std::uint8_t> bytes;
  explicit FileSnapshot(const char* name) {
    struct stat st {};
    if (::lstat(name, &st) == 0) {
      inode = st.st_ino;
      modified = st.st_mtim;
    }
    bytes = test::readBytes(name);
  }
  bool operator==(const FileSnapshot& o) const {
    return inode == o.inode && modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
           bytes == o.bytes;
  }
};

TEST(FaultWorkFileProcesses, SecondAnalyserInTheSameDirectorySaysSoAndTouchesNothing) {
  test::TempWorkDir dir;
  writeRecording();
  ChildProcess first({kAnalyser});
  ASSERT_TRUE(first.waitFor(kIntroduction, 20)) << first.output();
  first.type("y");
  ASSERT_TRUE(first.waitFor(kFirstPlot, 60)) << first.output();
  ASSERT_TRUE(entryExists("Memory.txt"));
  const FileSnapshot listing("Memory.txt");
  const std::set<std::string> entries = directoryEntries();

  {
    ChildProcess second({kAnalyser});
    EXPECT_TRUE(exitedWith(second.waitExit(20), kExitDirectoryBusy)) << second.output();
    EXPECT_NE(second.output().find("Another ofdm-analyser is running in this directory"), std::string::npos)
        << second.output();
    EXPECT_EQ(second.output().find(kIntroduction), std::string::npos) << second.output();
  }
  // The report writes no work file and runs beside an analyser.
  {
    ChildProcess report({test::builtProgram("tools/ofdm-report"), "DATAOFDM.WAV"});
    EXPECT_TRUE(exitedWith(report.waitExit(60), 0)) << report.output();
    EXPECT_NE(report.output().find("{"), std::string::npos) << report.output();
  }
  EXPECT_TRUE(FileSnapshot("Memory.txt") == listing);
  EXPECT_EQ(directoryEntries(), entries);

  first.closeInput();  // the first ends at its plot with a read error
  EXPECT_TRUE(exitedWith(first.waitExit(20), 100)) << first.output();
  EXPECT_EQ(directoryEntries(), std::set<std::string>{"DATAOFDM.WAV"});  // no lock file either

  // The lock went with the first analyser: the next one starts.
  ChildProcess next({kAnalyser});
  EXPECT_TRUE(next.waitFor(kIntroduction, 20)) << next.output();
  next.closeInput();
  EXPECT_TRUE(exitedWith(next.waitExit(20), 100)) << next.output();
}

// ulimit -f 50: the listing (some 196 KB) meets the limit after 51200 bytes.
constexpr rlim_t kFileSizeLimit = 50 * 1024;

TEST(FaultWorkFileProcesses, FileSizeLimitIsAWriteErrorNotADeathBySignal) {
  test::TempWorkDir dir;
  writeRecording();
  const auto recording = test::readBytes("DATAOFDM.WAV");
  ChildOptions o;
  o.pty = true;
  o.fileSizeLimit = kFileSizeLimit;
  ChildProcess a({kAnalyser}, o);
  // The terminal gets only the changed cells: one word of the question.
  ASSERT_TRUE(a.waitFor("another", 20)) << a.output();
  a.type("y");
  const std::optional<int> status = a.waitExit(30);
  ASSERT_TRUE(status.has_value()) << a.output();
  EXPECT_FALSE(WIFSIGNALED(*status)) << "signal " << WTERMSIG(*status);
  EXPECT_TRUE(exitedWith(status, 101)) << a.output();
  EXPECT_NE(a.output().find("101"), std::string::npos) << a.output();
  EXPECT_TRUE(a.terminalRestored());
  EXPECT_FALSE(entryExists("Memory.txt"));
  EXPECT_FALSE(entryExists("tempo.txt"));
  EXPECT_EQ(test::readBytes("DATAOFDM.WAV"), recording);
}

// The generator under the same limit: no cut file, an old file kept whole,
// no temporary file left beside it.
TEST(FaultWorkFileProcesses, GeneratorUnderAFileSizeLimitLeavesNoCutFile) {
  const std::string synth = test::builtProgram("tools/ofdm-synth");
  struct Case {
    const char* out;
    std::vector<std::string> format;
  };
  const Case cases[] = {
      {"r.wav", {}},
      {"r.txt", {}},
      {"r.wav", {"--format", "float32"}},
  };
  for (const Case& c : cases) {
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(std::string(c.out) + (c.format.empty() ? "" : " " + c.format[1]) +
                   (existing ? ", over a file" : ""));
      test::TempWorkDir dir;
      const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
      if (existing) test::writeBytes(c.out, old);
      std::vector<std::string> argv = {synth, "--out", c.out};
      argv.insert(argv.end(), c.format.begin(), c.format.end());
      ChildOptions o;
      o.fileSizeLimit = 8 * 1024;  // far below the recording
      ChildProcess p(argv, o);
      const std::optional<int> status = p.waitExit(30);
      ASSERT_TRUE(status.has_value());
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << *status << " " << p.output();
      EXPECT_NE(p.output().find(std::string("cannot write ") + c.out), std::string::npos) << p.output();
      if (existing) {
        EXPECT_EQ(test::readBytes(c.out), old);
        EXPECT_EQ(directoryEntries(), std::set<std::string>{c.out});
      } else {
        EXPECT_TRUE(directoryEntries().empty());
      }
    }
  }
}

// A pipe in place of the listing would block an open for ever, a link to
// /dev/zero would feed a read for ever: neither is opened, the run ends with
// run-time error 2 at once and leaves the stranger's entry where it is.
TEST(FaultWorkFileProcesses, ListingReplacedBeforeTheSamplingChangeIsFileNotFoundAtOnce) {
  struct Step {
    const char* question;
    const char* answer;
  };
  const std::vector<Step> toFrequency = {
      {kIntroduction, "y"},
      {kFirstPlot, "\n"},
      {"Press \"E\" for exit or any other key for continue", "x"},
      {"it must be the number from range", "20\n"},
      {"making a new diagram press ENTER", "\n"},
      {"for continue - any other key", "x"},
      {"1-st MENU", "S"},
      {"another key for not changing", "S"},
      {"it must be integer from interval 6000 - 20000 Hz", nullptr},
  };
  struct Case {
    const char* name;
    std::function<void()> replace;
    fs::file_type left;
  };
  const Case cases[] = {
      {"a FIFO", [] { ::mkfifo("Memory.txt", 0644); }, fs::file_type::fifo},
      {"a link to /dev/zero", [] { fs::create_symlink("/dev/zero", "Memory.txt"); }, fs::file_type::symlink},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempWorkDir dir;
    writeRecording();
    const auto recording = test::readBytes("DATAOFDM.WAV");
    ChildProcess a({kAnalyser});
    for (const Step& s : toFrequency) {
      ASSERT_TRUE(a.waitFor(s.question)) << s.question << "\n" << a.output();
      if (s.answer != nullptr) a.type(s.answer);
    }
    fs::remove("Memory.txt");
    c.replace();
    a.type("8000\n");
    // Bounded generously for a loaded machine; without the care the run
    // never ends.
    EXPECT_TRUE(a.waitFor("Runtime error 2", 10)) << a.output();
    EXPECT_TRUE(exitedWith(a.waitExit(10), 2)) << a.output();
    EXPECT_EQ(fs::symlink_status("Memory.txt").type(), c.left);
    EXPECT_FALSE(entryExists("tempo.txt"));
    EXPECT_EQ(test::readBytes("DATAOFDM.WAV"), recording);
  }
}

}  // namespace
}  // namespace ofdm
