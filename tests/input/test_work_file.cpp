// The work files on disk and in memory hold the same numbers: a dialogue
// can run without a disk and reach the same figures.
#include <gtest/gtest.h>

#include <filesystem>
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

}  // namespace
}  // namespace ofdm
