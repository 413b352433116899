// PNG export of the framebuffer (libpng): each colour index is written as
// the RGB of its palette entry, 8 bits per channel, no alpha. Used by tests,
// for pictures of the plots, and in memory for the kitty graphics protocol.
#include "display/png_export.h"

#include <png.h>

#include <cstddef>
#include <vector>

#include "core/runtime_error.h"
#include "display/graphics_surface.h"

namespace ofdm {

void writePng(const Framebuffer& fb, const std::array<Rgb, 16>& palette, const std::string& path) {
  constexpr int kChannels = 3;  // R, G, B
  constexpr std::size_t kPixels = static_cast<std::size_t>(Framebuffer::kWidth) * Framebuffer::kHeight;
  std::vector<png_byte> rgb(kPixels * kChannels);
  const std::uint8_t* index = fb.data();
  for (std::size_t i = 0; i < kPixels; ++i) {
    const Rgb& c = palette[index[i] & 0x0F];
    rgb[i * kChannels + 0] = c.r;
    rgb[i * kChannels + 1] = c.g;
    rgb[i * kChannels + 2] = c.b;
  }

  // The simplified API reports failure by its result instead of a longjmp,
  // and removes a half-written file itself.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = Framebuffer::kWidth;
  image.height = Framebuffer::kHeight;
  image.format = PNG_FORMAT_RGB;
  const png_int_32 stride = Framebuffer::kWidth * kChannels;  // bytes per row
  const int ok = png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), stride, nullptr);
  const std::string message = ok ? std::string() : std::string(image.message);
  png_image_free(&image);
  if (!ok) throw RuntimeError(error_code::kDiskWrite, "cannot write " + path + ": " + message);
}

std::vector<std::uint8_t> encodePngRgb(const std::vector<std::uint8_t>& rgb, int width, int height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  const png_int_32 stride = width * 3;  // bytes per row
  // The first call only measures, the second writes.
  png_alloc_size_t size = 0;
  std::vector<std::uint8_t> png;
  int ok = png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), stride, nullptr);
  if (ok) {
    png.resize(size);
    ok = png_image_write_to_memory(&image, png.data(), &size, 0, rgb.data(), stride, nullptr);
    png.resize(size);
  }
  const std::string message = ok ? std::string() : std::string(image.message);
  png_image_free(&image);
  if (!ok) throw RuntimeError(error_code::kDiskWrite, "cannot encode a PNG image: " + message);
  return png;
}

}  // namespace ofdm
