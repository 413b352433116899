// PNG encoding in memory, for images sent to a terminal.
#pragma once

#include <cstdint>
#include <vector>

namespace ofdm {

// An 8-bit RGB image of width x height pixels (rgb holds 3 bytes a pixel,
// row by row from the top) as the bytes of a PNG file. Throws RuntimeError
// when libpng fails.
std::vector<std::uint8_t> encodePngRgb(const std::vector<std::uint8_t>& rgb, int width, int height);

}  // namespace ofdm
