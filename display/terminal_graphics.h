// Pixel graphics in a terminal: what the terminal says it can show, the
// size the framebuffer is shown at, and the framebuffer as a sixel or kitty
// graphics stream. Pure: replies in, bytes out; the terminal sends them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "display/graphics_surface.h"
#include "display/key_decoder.h"

namespace ofdm {

// The question put to the terminal once: the kitty graphics query (a 1 by 1
// image that is checked, never stored), the cell size (CSI 16 t), the text
// area in pixels (CSI 14 t), then the primary device attributes. Every
// terminal answers the last, and answers in order, so its reply ends the
// wait even where the others go unanswered.
inline constexpr std::string_view kGraphicsQuery =
    "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\"
    "\x1b[16t"
    "\x1b[14t"
    "\x1b[c";
inline constexpr int kGraphicsQueryTimeoutMs = 200;  // ms; over ssh a reply takes a round trip

// CSI ? ... c: the primary device attributes.
bool isPrimaryDeviceAttributes(const TerminalReply& reply);

struct TerminalAbilities {
  bool answered = false;  // the device attributes came
  bool sixel = false;     // attribute 4 among them
  bool kitty = false;     // the kitty query was answered OK
  int cellWidth = 0;      // pixels, 0: not reported
  int cellHeight = 0;
  int areaWidth = 0;  // pixels of the text area, 0: not reported
  int areaHeight = 0;
};
TerminalAbilities readAbilities(const std::vector<TerminalReply>& replies);

struct ImageSize {
  int width = Framebuffer::kWidth;  // pixels
  int height = Framebuffer::kHeight;
  bool operator==(const ImageSize&) const = default;
};

// The size the framebuffer is shown at in a terminal of columns x rows cells
// of cellWidth x cellHeight pixels: as large as fits above the last row (an
// image reaching into it would scroll the terminal), by a whole factor when
// it fits at least once (every pixel stays square and sharp), shrunk with
// its aspect kept when not. Unknown cells (0): 640 by 480.
ImageSize imageSizeFor(int columns, int rows, int cellWidth, int cellHeight);

// Colour indices of the framebuffer resampled to `size`, nearest pixel, row
// by row from the top.
std::vector<std::uint8_t> scaleFramebuffer(const Framebuffer& fb, ImageSize size);

// The indexed image as one sixel string (DCS ... ST) with the 16 palette
// entries as its colour registers (libsixel). Throws RuntimeError when
// libsixel fails.
std::string encodeSixel(const std::vector<std::uint8_t>& indices, ImageSize size, const std::array<Rgb, 16>& palette);

// The indexed image as a kitty graphics transmission: a PNG, base64 in
// chunks of at most kKittyChunk characters, shown at the cursor as image
// kKittyImageId (a new one replaces it), without replies and without moving
// the cursor.
std::string encodeKitty(const std::vector<std::uint8_t>& indices, ImageSize size, const std::array<Rgb, 16>& palette);
inline constexpr std::size_t kKittyChunk = 4096;  // base64 characters per escape
inline constexpr int kKittyImageId = 1;
// Deletes the image of encodeKitty (a cleared screen keeps kitty images).
inline constexpr std::string_view kKittyCleanup = "\x1b_Ga=d,d=I,i=1,q=2\x1b\\";

std::string base64(const std::vector<std::uint8_t>& bytes);

}  // namespace ofdm
