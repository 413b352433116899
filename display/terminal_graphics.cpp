// Terminal pixel graphics: the abilities read from the query replies, the
// shown size, nearest-pixel scaling, and the sixel (libsixel) and kitty
// (base64 PNG) encodings. Builds strings only.
#include "display/terminal_graphics.h"

#include <sixel.h>

#include <algorithm>
#include <cstdlib>

#include "core/runtime_error.h"
#include "display/png_export.h"

namespace ofdm {

namespace {

// Terminal replies become ability flags and pixel sizes, which in turn give the input for choosing
// an image size that fits the terminal. The framebuffer is then sampled to that size, one palette
// index per pixel, and encoded as one escape string, either sixel or kitty. The functions share no
// state, so the caller carries the values between them: the encoders need the same size the
// indices were scaled to, with width times height indices in row order.
constexpr int kSixelAttribute = 4;   // in the device attributes: sixel graphics
constexpr int kCellSizeReport = 6;   // CSI 6 ; height ; width t
constexpr int kAreaSizeReport = 4;   // CSI 4 ; height ; width t
constexpr int kPaletteEntries = 16;  // colour registers of the sixel image

// The numbers of "a;b;c" up to the first byte that is neither digit nor ';'.
std::vector<int> parameters(std::string_view text) {
  std::vector<int> out;
  int value = 0;
  bool any = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      // The cap keeps a long run of digits from overflowing: at most 1000000 * 10 + 9 is computed
      // before it is cut back.
      value = std::min(value * 10 + (c - '0'), 1000000);
      any = true;
    } else if (c == ';') {
      // An empty field counts as 0, so "6;;10" gives 6, 0, 10 and later numbers keep their
      // position.
      out.push_back(any ? value : 0);
      value = 0;
      any = false;
    } else {
      break;
    }
  }
  // The last number has no ';' behind it. Pushing it here also means the result is never empty,
  // which readAbilities relies on when it skips the first element.
  out.push_back(any ? value : 0);
  return out;
}

// Write callback for libsixel: priv is the string given to sixel_output_new, and each piece of
// output is appended to it in turn.
int appendSixel(char* data, int size, void* priv) {
  static_cast<std::string*>(priv)->append(data, static_cast<std::size_t>(size));
  return size;
}

std::vector<std::uint8_t> toRgb(const std::vector<std::uint8_t>& indices, const std::array<Rgb, 16>& palette) {
  std::vector<std::uint8_t> rgb(indices.size() * 3);
  for (std::size_t i = 0; i < indices.size(); ++i) {
    // The mask keeps any index inside the 16 palette entries; encodeSixel masks the same way, so
    // both encodings show the same colours.
    const Rgb& c = palette[indices[i] & 0x0F];
    rgb[i * 3 + 0] = c.r;
    rgb[i * 3 + 1] = c.g;
    rgb[i * 3 + 2] = c.b;
  }
  return rgb;
}

}  // namespace

bool isPrimaryDeviceAttributes(const TerminalReply& reply) {
  return reply.kind == TerminalReply::Kind::Csi && reply.body.size() >= 2 && reply.body.front() == '?' &&
         reply.body.back() == 'c';
}

TerminalAbilities readAbilities(const std::vector<TerminalReply>& replies) {
  TerminalAbilities a;
  for (const TerminalReply& r : replies) {
    if (isPrimaryDeviceAttributes(r)) {
      a.answered = true;
      // The leading '?' is dropped because parameters() would stop at it. "?62;4c" gives 62 and 4,
      // so sixel is set.
      const std::vector<int> p = parameters(std::string_view(r.body).substr(1));
      // The first number is the terminal class, the rest its features.
      a.sixel = std::find(p.begin() + 1, p.end(), kSixelAttribute) != p.end();
    } else if (r.kind == TerminalReply::Kind::Apc) {
      // "Gi=31;OK", or an error text after the ';'.
      const std::string_view body(r.body);
      // Without a semicolon the position is npos; the test for it must stay ahead of the last
      // substr, where npos + 1 would wrap to 0.
      const std::size_t semicolon = body.find(';');
      if (body.substr(0, 1) == "G" && body.substr(1, semicolon - 1).find("i=31") != std::string_view::npos &&
          semicolon != std::string_view::npos && body.substr(semicolon + 1) == "OK") {
        a.kitty = true;
      }
    } else if (r.kind == TerminalReply::Kind::Csi && !r.body.empty() && r.body.back() == 't') {
      const std::vector<int> p = parameters(r.body);
      // Reports with a missing or zero size are skipped, leaving the fields as they were. Height
      // comes before width: "6;20;10t" means cells 10 wide and 20 high.
      if (p.size() != 3 || p[1] <= 0 || p[2] <= 0) continue;
      if (p[0] == kCellSizeReport) {
        a.cellHeight = p[1];
        a.cellWidth = p[2];
      } else if (p[0] == kAreaSizeReport) {
        a.areaHeight = p[1];
        a.areaWidth = p[2];
      }
    }
  }
  return a;
}

ImageSize imageSizeFor(int columns, int rows, int cellWidth, int cellHeight) {
  if (cellWidth <= 0 || cellHeight <= 0 || columns <= 0 || rows <= 1) return ImageSize{};
  // One row is kept free of the image: 80 by 25 cells of 10 by 20 pixels leave 800 by 480.
  const long long roomWidth = static_cast<long long>(columns) * cellWidth;  // pixels
  const long long roomHeight = static_cast<long long>(rows - 1) * cellHeight;
  // Both quotients round down and the smaller wins, so the enlarged image fits both ways and every
  // source pixel becomes an equal square block. Room for 2.7 times the width and 1.9 times the
  // height gives factor 1.
  const long long wholeFactor = std::min(roomWidth / Framebuffer::kWidth, roomHeight / Framebuffer::kHeight);
  if (wholeFactor >= 1) {
    return ImageSize{static_cast<int>(Framebuffer::kWidth * wholeFactor),
                     static_cast<int>(Framebuffer::kHeight * wholeFactor)};
  }
  // Shrunk: the side that is shorter in proportion decides.
  if (roomWidth * Framebuffer::kHeight <= roomHeight * Framebuffer::kWidth) {
    // The width fills the room and the height follows in proportion, rounded down but at least 1
    // so that no side vanishes.
    return ImageSize{static_cast<int>(std::max(roomWidth, 1LL)),
                     static_cast<int>(std::max(roomWidth * Framebuffer::kHeight / Framebuffer::kWidth, 1LL))};
  }
  return ImageSize{static_cast<int>(std::max(roomHeight * Framebuffer::kWidth / Framebuffer::kHeight, 1LL)),
                   static_cast<int>(std::max(roomHeight, 1LL))};
}

std::vector<std::uint8_t> scaleFramebuffer(const Framebuffer& fb, ImageSize size) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height));
  // The source column for each x is the same in every row, so it is worked out once. Rounding down
  // keeps it below kWidth; at double width, x 0 and 1 read column 0, x 2 and 3 column 1.
  std::vector<int> sourceX(static_cast<std::size_t>(size.width));
  for (int x = 0; x < size.width; ++x) {
    sourceX[static_cast<std::size_t>(x)] =
        static_cast<int>(static_cast<long long>(x) * Framebuffer::kWidth / size.width);
  }
  std::size_t i = 0;
  for (int y = 0; y < size.height; ++y) {
    const int sy = static_cast<int>(static_cast<long long>(y) * Framebuffer::kHeight / size.height);
    for (int x = 0; x < size.width; ++x) out[i++] = fb.at(sourceX[static_cast<std::size_t>(x)], sy);
  }
  return out;
}

std::string encodeSixel(const std::vector<std::uint8_t>& indices, ImageSize size, const std::array<Rgb, 16>& palette) {
  std::string out;
  sixel_output_t* output = nullptr;
  sixel_dither_t* dither = nullptr;
  // Each step runs only if the one before succeeded, and a handle that was not created stays null
  // for the release below.
  SIXELSTATUS status = sixel_output_new(&output, appendSixel, &out, nullptr);
  if (SIXEL_SUCCEEDED(status)) status = sixel_dither_new(&dither, kPaletteEntries, nullptr);
  if (SIXEL_SUCCEEDED(status)) {
    unsigned char registers[kPaletteEntries * 3];
    for (int i = 0; i < kPaletteEntries; ++i) {
      registers[i * 3 + 0] = palette[static_cast<std::size_t>(i)].r;
      registers[i * 3 + 1] = palette[static_cast<std::size_t>(i)].g;
      registers[i * 3 + 2] = palette[static_cast<std::size_t>(i)].b;
    }
    sixel_dither_set_palette(dither, registers);
    // The pixels are palette indices already: nothing to quantize or dither.
    sixel_dither_set_pixelformat(dither, SIXEL_PIXELFORMAT_PAL8);
    // sixel_encode takes a pointer to non-const pixels, hence the copy, which is also where
    // indices are masked to the 16 registers.
    std::vector<unsigned char> pixels(indices.begin(), indices.end());
    for (unsigned char& p : pixels) p &= 0x0F;
    status = sixel_encode(pixels.data(), size.width, size.height, 8, dither, output);
  }
  // Both handles are released before the status is checked, since the throw would otherwise leak
  // them.
  if (dither != nullptr) sixel_dither_unref(dither);
  if (output != nullptr) sixel_output_unref(output);
  if (SIXEL_FAILED(status)) throw RuntimeError(error_code::kDiskWrite, "cannot encode a sixel image");
  return out;
}

std::string encodeKitty(const std::vector<std::uint8_t>& indices, ImageSize size, const std::array<Rgb, 16>& palette) {
  const std::string data = base64(encodePngRgb(toRgb(indices, palette), size.width, size.height));
  std::string out;
  // The PNG text is split over several commands; 2.5 chunks give three, marked m=1, m=1, m=0. The
  // test for at == 0 lets even empty data produce one command.
  for (std::size_t at = 0; at < data.size() || at == 0; at += kKittyChunk) {
    const bool first = at == 0;
    // Strictly less: data that ends exactly on a chunk boundary closes with m=0 there, with no
    // empty command after it.
    const bool more = at + kKittyChunk < data.size();
    out += "\x1b_G";
    if (first) {
      // a=T: transmit and show; f=100: PNG; C=1: the cursor stays; q=2: no
      // replies.
      out += "a=T,f=100,i=" + std::to_string(kKittyImageId) + ",C=1,q=2,";
    } else {
      out += "q=2,";
    }
    out += more ? "m=1;" : "m=0;";
    out.append(data, at, std::min(kKittyChunk, data.size() - std::min(at, data.size())));
    out += "\x1b\\";
    if (data.empty()) break;
  }
  return out;
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for fewer than two bytes. Bytes 77,
  // 97, 110 become "TWFu".
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (unsigned{bytes[i]} << 16) | (unsigned{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes are left; the missing ones count as zero bits and '=' fills the group to
  // four. 77 alone gives "TQ==", 77 and 97 give "TWE=".
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const unsigned v = (unsigned{bytes[i]} << 16) | (two ? unsigned{bytes[i + 1]} << 8 : 0U);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += two ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace ofdm
