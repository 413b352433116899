// PNG export of the framebuffer (libpng): each colour index is written as
// the RGB of its palette entry, 8 bits per channel, no alpha. Used by tests
// and for pictures of the plots; it never touches the presenters.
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

}  // namespace ofdm
