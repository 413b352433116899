// PNG export read back with libpng: every pixel must carry the RGB of its
// palette entry, including a changed background entry.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "core/runtime_error.h"
#include "display/graphics_surface.h"

namespace ofdm {
namespace {

namespace fs = std::filesystem;

// Exports a drawn framebuffer and its palette with writePng and checks the file by decoding it
// again with libpng, or checks the error when the file cannot be created. The fixture gives a test
// its own directory, named after the process id and the test, so that test processes running side
// by side do not meet in one path. SetUp creates the directory before the test body and TearDown
// removes it with its contents.
class PngExport : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ofdm_png_" + std::to_string(::getpid()) + "_" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(PngExport, EveryPixelHasItsPaletteColour) {
  GraphicsSurface g;
  int driver = kVgaDriver;
  int mode = kVgaHighMode;
  g.InitGraph(driver, mode, " ");
  g.SetBkColor(1);
  // All 16 indices, in stripes that differ along both axes.
  for (int y = 0; y < Framebuffer::kHeight; ++y) {
    // Pixel (20, 12) gets (2 + 2) % 16 = 4. The stripe widths 7 and 5 differ, so swapped axes
    // would show up as mismatches.
    for (int x = 0; x < Framebuffer::kWidth; ++x) g.PutPixel(x, y, (x / 7 + y / 5) % 16);
  }
  g.MoveTo(10, 10);
  g.OutText("PNG");
  const fs::path file = dir_ / "pattern.png";
  writePng(g.framebuffer(), g.palette(), file.string());

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_NE(png_image_begin_read_from_file(&image, file.string().c_str()), 0) << image.message;
  EXPECT_EQ(image.width, 640u);
  EXPECT_EQ(image.height, 480u);
  EXPECT_EQ(image.format, static_cast<png_uint_32>(PNG_FORMAT_RGB)) << "8-bit RGB without alpha";
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_NE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr), 0) << image.message;

  int mismatches = 0;
  for (int y = 0; y < Framebuffer::kHeight; ++y) {
    for (int x = 0; x < Framebuffer::kWidth; ++x) {
      const Rgb want = g.palette()[g.framebuffer().at(x, y)];
      // The rows are packed without padding (row stride 0 above), three bytes a pixel: pixel (2,
      // 1) starts at (640 + 2) * 3 = 1926.
      const std::size_t at = (static_cast<std::size_t>(y) * 640 + static_cast<std::size_t>(x)) * 3;
      const Rgb got{rgb[at], rgb[at + 1], rgb[at + 2]};
      // The counter moves only on a difference; the first five are reported singly, the rest only
      // counted.
      if (got != want && ++mismatches <= 5) ADD_FAILURE() << "pixel " << x << "," << y;
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(g.palette()[0], defaultPalette()[1]) << "background entry is blue in the file";
}

TEST_F(PngExport, UnwritablePathIsADiskWriteError) {
  Framebuffer fb;
  try {
    writePng(fb, defaultPalette(), (dir_ / "missing" / "x.png").string());
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.code(), error_code::kDiskWrite);
  }
}

}  // namespace
}  // namespace ofdm
