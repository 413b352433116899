// The work files under faults of the file system, in the dialogue itself:
// a name taken by a directory, links planted under the work file names, and
// the listing removed, damaged or replaced before the sampling frequency
// change reads it back. Each ends with its run-time error (or normally), no
// work file of the run left and the recording unchanged.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/program.h"
#include "input/work_file.h"
#include "tests/support/dialogue.h"
#include "tests/support/recordings.h"
#include "tests/support/temp_dir.h"

namespace ofdm {
namespace {

namespace fs = std::filesystem;

// Answers each wait with the next key of a script; `beforeMenu` runs once,
// at the first wait that finds the diagram menu on the screen.
class MenuHookKeys : public KeySource {
 public:
  MenuHookKeys(const Console& console, std::string keys, std::function<void()> beforeMenu)
      : console_(console), keys_(std::move(keys)), beforeMenu_(std::move(beforeMenu)) {}
  void poll(std::deque<int>& out, int timeoutMs) override {
    if (timeoutMs == 0 || next_ >= keys_.size()) return;
    if (beforeMenu_ && console_.screen().rowTrimmed(2).find("1-st MENU") != std::string::npos) {
      beforeMenu_();
      beforeMenu_ = nullptr;
    }
    const char c = keys_[next_++];
    out.push_back(c == '\n' ? kKeyEnter : static_cast<unsigned char>(c));
  }
  bool closed() const override { return next_ >= keys_.size(); }

 private:
  const Console& console_;
  std::string keys_;
  std::size_t next_ = 0;
  std::function<void()> beforeMenu_;
};

struct HookedDialogue : test::ScriptedDialogue {
  TempoFile tempo;
  MenuHookKeys hook;
  HookedDialogue(const std::string& keys, std::function<void()> beforeMenu)
      : hook(console, keys, std::move(beforeMenu)) {
    keyboard.removeSource(&this->keys);
    keyboard.addSource(&hook);
    analyser.tempo = &tempo;
  }
  bool screenHas(const std::string& text) const { return dump().find(text) != std::string::npos; }
};

// To the diagram menu (Y, ENTER at the plot, a key at the report, channel
// 20, ENTER at the diagram, a key at the verdict), then S, S to confirm
// the good diagram and the new frequency.
const std::string kToResampling = "Y\nx20\n\nxSS8000\n";
// After the resampling at the same rate: the analysis and diagram pass again,
// and E at the verdict.
const std::string kAfterResampling = "\nx20\n\nE";

void writeRecording() { test::writeWaveRecording(test::demoLikeRecording(5, 30, 0)); }

bool entryExists(const char* name) {
  struct stat st {};
  return ::lstat(name, &st) == 0;
}

TEST(FaultWorkFiles, ListingNameTakenByADirectoryIsAccessDenied) {
  test::TempWorkDir dir;
  writeRecording();
  const auto recording = test::readBytes("DATAOFDM.WAV");
  fs::create_directory(kListingFileName);
  HookedDialogue d("Y\n", nullptr);
  EXPECT_EQ(runSession(d.analyser), 5);
  EXPECT_TRUE(d.screenHas("Runtime error 5")) << d.dump();
  EXPECT_TRUE(fs::is_directory(kListingFileName));  // not ours: left as it was
  EXPECT_TRUE(fs::is_empty(kListingFileName));
  EXPECT_EQ(test::readBytes("DATAOFDM.WAV"), recording);
}

TEST(FaultWorkFiles, LinksPlantedUnderTheWorkFileNamesAreReplacedNotFollowed) {
  test::TempWorkDir dir;
  writeRecording();
  const auto recording = test::readBytes("DATAOFDM.WAV");
  test::writeBytes("listing-target", {'k', 'e', 'e', 'p'});
  test::writeBytes("tempo-target", {'k', 'e', 'e', 'p', '2'});
  fs::create_symlink("listing-target", kListingFileName);
  fs::create_symlink("tempo-target", kTempoFileName);
  HookedDialogue d(kToResampling + kAfterResampling, nullptr);
  EXPECT_EQ(runSession(d.analyser), 0) << d.dump();
  EXPECT_EQ(d.state->samplingIteration, 1);
  EXPECT_EQ(test::readBytes("listing-target"), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(test::readBytes("tempo-target"), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p', '2'}));
  EXPECT_FALSE(entryExists(kListingFileName));
  EXPECT_FALSE(entryExists(kTempoFileName));
  EXPECT_EQ(test::readBytes("DATAOFDM.WAV"), recording);
}

// Damaged in place, the listing is read and found short or bad (100, 106).
// Anything put in its place is not the listing written: it is neither opened
// nor read nor deleted, and the run ends with 2 at once (a pipe would block
// an open forever, a link to /dev/zero would never end a read).
TEST(FaultWorkFiles, ListingRemovedDamagedOrReplacedBeforeItIsReadBack) {
  struct Case {
    const char* name;
    std::function<void()> damage;
    int code;
    bool replaced;  // something of the test's own is left under the name
  };
  const auto replaceBy = [](std::function<void()> make) {
    return [make] {
      fs::remove(kListingFileName);
      make();
    };
  };
  const Case cases[] = {
      {"removed", [] { fs::remove(kListingFileName); }, 2, false},
      {"a bad number", [] { std::ofstream(kListingFileName, std::ios::app) << "1.0x\r\n"; }, 106, false},
      {"cut short", [] { fs::resize_file(kListingFileName, 25 * 100); }, 100, false},
      {"emptied", [] { fs::resize_file(kListingFileName, 0); }, 100, false},
      {"replaced by a directory", replaceBy([] { fs::create_directory(kListingFileName); }), 2, true},
      {"replaced by a FIFO", replaceBy([] { ::mkfifo(kListingFileName, 0644); }), 2, true},
      {"replaced by a link to /dev/zero", replaceBy([] { fs::create_symlink("/dev/zero", kListingFileName); }), 2,
       true},
      {"replaced by a copy of itself",
       [] {
         fs::copy_file(kListingFileName, "copy.txt");
         fs::rename("copy.txt", kListingFileName);
       },
       2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempWorkDir dir;
    writeRecording();
    const auto recording = test::readBytes("DATAOFDM.WAV");
    HookedDialogue d(kToResampling + kAfterResampling, c.damage);
    EXPECT_EQ(runSession(d.analyser), c.code) << d.dump();
    EXPECT_TRUE(d.screenHas("Runtime error " + std::to_string(c.code))) << d.dump();
    EXPECT_EQ(entryExists(kListingFileName), c.replaced);
    EXPECT_FALSE(entryExists(kTempoFileName));
    EXPECT_EQ(test::readBytes("DATAOFDM.WAV"), recording);
  }
}

}  // namespace
}  // namespace ofdm
