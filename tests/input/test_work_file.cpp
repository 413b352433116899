// The work files on disk and in memory hold the same numbers: a dialogue
// can run without a disk and reach the same figures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime_error.h"
#include "input/work_file.h"
#include "tests/support/temp_dir.h"

namespace ofdm {
namespace {

TEST(WorkFile, MemoryAndDiskReadBackTheSameRoundedNumbers) {
  test::TempWorkDir dir;
  const std::vector<Real> values = {0, -1.0 / 3, 12345.678901234567, 1e-300, -32768, 2.5e37};
  TempoFile disk;
  MemoryWorkFile memory;
  for (WorkFile* f : {static_cast<WorkFile*>(&disk), static_cast<WorkFile*>(&memory)}) f->write(8000, values);
  EXPECT_TRUE(std::filesystem::exists(kTempoFileName));
  const std::vector<Real> fromDisk = disk.readBack();
  EXPECT_EQ(memory.readBack(), fromDisk);
  ASSERT_EQ(fromDisk.size(), values.size() + 1);
  EXPECT_EQ(fromDisk[0], 8000);
  EXPECT_EQ(fromDisk[2], -0.333333333333333);  // 15 significant digits, as the file holds them
  disk.closeAndRemove();
  disk.closeAndRemove();
  EXPECT_FALSE(std::filesystem::exists(kTempoFileName));
}

TEST(WorkFile, ReadingOrWritingWhatIsNotOpenIsFileNotOpen) {
  MemoryWorkFile memory;
  test::TempWorkDir dir;
  ListingFile disk;
  for (WorkFile* f : {static_cast<WorkFile*>(&memory), static_cast<WorkFile*>(&disk)}) {
    try {
      (void)f->readBack();
      FAIL() << "read back before create";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.code(), error_code::kFileNotOpen);
    }
    f->write(1, std::vector<Real>{2});
    (void)f->readBack();
    EXPECT_THROW(f->writeValue(3), RuntimeError);  // read back: writing has ended
  }
}

// What another process put under the name after the run created its file
// is not the run's to read or delete: the program end and the signal path
// both leave it, while the run's own file, still under its name, goes.
TEST(WorkFile, DeletesItsNameOnlyWhileItHoldsTheFileCreated) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::function<void()> replace;  // null: the name keeps the file created
  };
  const Case cases[] = {
      {"its own file", nullptr},
      {"another file",
       [] {
         fs::remove(kTempoFileName);
         test::writeBytes(kTempoFileName, {'x'});
       }},
      {"a link to the file created, renamed",
       [] {
         fs::rename(kTempoFileName, "moved.txt");
         fs::create_symlink("moved.txt", kTempoFileName);
       }},
      {"a directory",
       [] {
         fs::remove(kTempoFileName);
         fs::create_directory(kTempoFileName);
       }},
  };
  for (const Case& c : cases) {
    for (const bool onSignal : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (onSignal ? ", on a signal" : ", at the end"));
      test::TempWorkDir dir;
      auto file = std::make_unique<TempoFile>();
      file->write(8000, std::vector<Real>{1, 2});
      if (c.replace) c.replace();
      struct stat before {};
      const bool there = ::lstat(kTempoFileName, &before) == 0;
      if (onSignal) {
        file->removeOnSignal();
      } else {
        file->closeAndRemove();
      }
      struct stat after {};
      const bool left = ::lstat(kTempoFileName, &after) == 0;
      if (!c.replace) {
        EXPECT_FALSE(left);
      } else {
        ASSERT_TRUE(there && left);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
      }
      file.reset();  // the safety net of the destructor deletes nothing more
      EXPECT_EQ(::lstat(kTempoFileName, &after) == 0, c.replace != nullptr);
    }
  }
}

// The run reads back what it wrote, through its own descriptor: whatever
// has been put under the name is never opened, so a pipe cannot block the
// run nor a device feed it forever. It is file not found (2).
TEST(WorkFile, ReadingBackWhatIsNoLongerUnderItsNameIsFileNotFound) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::function<void()> replace;
  };
  const Case cases[] = {
      {"removed", [] {}},
      {"a FIFO", [] { ::mkfifo(kListingFileName, 0644); }},
      {"a link to /dev/zero", [] { fs::create_symlink("/dev/zero", kListingFileName); }},
      {"another file of the same lines", [] { fs::copy_file("copy.txt", kListingFileName); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempWorkDir dir;
    ListingFile listing;
    listing.write(8000, std::vector<Real>{1, 2, 3});
    fs::copy_file(kListingFileName, "copy.txt");
    fs::remove(kListingFileName);
    c.replace();
    try {
      (void)listing.readBack();
      ADD_FAILURE() << "read back";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.code(), error_code::kFileNotFound);
    }
  }
}

TEST(WorkDirectoryLock, OneHolderPerDirectoryUntilItsDescriptorCloses) {
  test::TempWorkDir dir;
  std::filesystem::create_directory("other");
  std::optional<WorkDirectoryLock> first;
  first.emplace();
  EXPECT_EQ(first->outcome(), WorkDirectoryLock::Outcome::Held);
  EXPECT_EQ(WorkDirectoryLock().outcome(), WorkDirectoryLock::Outcome::Busy);
  EXPECT_EQ(WorkDirectoryLock((dir.path() / ".").string()).outcome(), WorkDirectoryLock::Outcome::Busy);
  EXPECT_EQ(WorkDirectoryLock("other").outcome(), WorkDirectoryLock::Outcome::Held);
  EXPECT_EQ(WorkDirectoryLock("missing").outcome(), WorkDirectoryLock::Outcome::Unlocked);
  first.reset();
  EXPECT_EQ(WorkDirectoryLock().outcome(), WorkDirectoryLock::Outcome::Held);
  // Nothing is left behind: the directory holds what the test made.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

}  // namespace
}  // namespace ofdm
