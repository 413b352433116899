// Pixel graphics for terminals: the abilities read from replies, the shown
// size, and the sixel and kitty streams decoded back (libsixel's decoder;
// base64 and libpng for kitty) against the framebuffer. Also the cell
// rendering at other sizes and in ASCII.
#include <gtest/gtest.h>
#include <png.h>
#include <sixel.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "display/presenters.h"
#include "display/terminal_graphics.h"

namespace ofdm {
namespace {

using Kind = TerminalReply::Kind;

// A framebuffer with something of every kind: the blue background, a
// frame, lines of several colours, single pixels at the corners, a text.
GraphicsSurface& sampleSurface() {
  // The surface and the flag live for the whole test program: the first caller draws the picture,
  // later callers get the same object back. The sixel and kitty tests both compare against it, so
  // a test that drew on it would change what the other one sees.
  static GraphicsSurface g;
  static bool drawn = false;
  if (!drawn) {
    int driver = kVgaDriver;
    int mode = kVgaHighMode;
    g.InitGraph(driver, mode, " ");
    g.SetBkColor(1);
    g.ClearViewPort();
    g.Rectangle(0, 0, 580, 420);
    g.Line(10, 400, 600, 17);
    // A sawtooth of single pixels in rows 240 to 279, neighbours differing in colour: x = 3 puts
    // colour 4 in row 243, x = 6 puts colour 2 in row 246. A shift by one row or column in an
    // encoder shows up here.
    for (int x = 0; x < 640; x += 3) g.PutPixel(x, 240 + (x % 40), x % 2 == 0 ? 2 : 4);
    // Drawn after the rectangle, whose corner is the same pixel, so that colour 15 is what remains
    // there.
    g.PutPixel(0, 0, 15);
    g.PutPixel(639, 479, 4);
    g.MoveTo(100, 300);
    g.OutText("for continue press ENTER");
    drawn = true;
  }
  return g;
}

// Expects every pixel of an RGB image of `size` to hold the palette colour
// of the framebuffer pixel it was scaled from, each channel within
// `tolerance`.
void expectImageOfFramebuffer(const std::vector<std::uint8_t>& rgb, ImageSize size, const GraphicsSurface& g,
                              int tolerance = 0) {
  // Guards the indexing below. A failed ASSERT leaves this helper only; the calling test goes on.
  ASSERT_EQ(rgb.size(), static_cast<std::size_t>(size.width) * size.height * 3);
  int wrong = 0;
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      // The integer division must match the rounding of scaleFramebuffer. At 1280 wide, columns
      // 1278 and 1279 both read source column 639; at 480 wide, column 2 reads 2 and column 3
      // reads 4, so source column 3 is skipped.
      const Rgb want =
          g.palette()[g.framebuffer().at(x * Framebuffer::kWidth / size.width, y * Framebuffer::kHeight / size.height)];
      const std::size_t i = (static_cast<std::size_t>(y) * size.width + x) * 3;
      const bool near = std::abs(rgb[i] - want.r) <= tolerance && std::abs(rgb[i + 1] - want.g) <= tolerance &&
                        std::abs(rgb[i + 2] - want.b) <= tolerance;
      // The count goes up for each wrong pixel, but only the first five are printed, so a broken
      // image does not flood the log with a message per pixel.
      if (!near && wrong++ < 5) {
        ADD_FAILURE() << "pixel " << x << "," << y << " is " << int{rgb[i]} << "," << int{rgb[i + 1]} << ","
                      << int{rgb[i + 2]};
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

// Decodes by collecting 6 bits a character and giving out a byte once 8 are there. "Zg==" gives 25
// and 32, together 1632 in 12 bits; shifted right by 4 that is 102, the letter f, and the 4 bits
// left over are dropped at the padding.
std::vector<std::uint8_t> fromBase64(const std::string& text) {
  std::vector<std::uint8_t> out;
  unsigned value = 0;
  int bits = 0;
  for (const char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else
      break;  // '=' padding
    // Bits already given out stay in the value; the mask below removes them, and the oldest fall
    // off the top of the unsigned number.
    value = (value << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((value >> bits) & 0xFF));
    }
  }
  return out;
}

TEST(TerminalGraphics, AbilitiesFromTheReplies) {
  // In a "c" reply the first number is the class, and a 4 counts as sixel only after it. Both "t"
  // reports give height before width: "6;20;10t" is a cell 10 wide and 20 high. A size of 0 means
  // not reported, and neither a size report nor a kitty reply for another image counts as an
  // answer.
  struct Case {
    const char* name;
    std::vector<TerminalReply> replies;
    bool answered, sixel, kitty;
    int cellWidth, cellHeight, areaWidth, areaHeight;
  } cases[] = {
      {"nothing came", {}, false, false, false, 0, 0, 0, 0},
      {"tmux: no sixel", {{Kind::Csi, "?1;2c"}}, true, false, false, 0, 0, 0, 0},
      {"xterm as VT340",
       {{Kind::Csi, "?63;1;2;4;6;9;15;22c"}, {Kind::Csi, "4;500;800t"}},
       true,
       true,
       false,
       0,
       0,
       800,
       500},
      {"class 4 is no sixel", {{Kind::Csi, "?4;6c"}}, true, false, false, 0, 0, 0, 0},
      {"attribute 44 is no sixel", {{Kind::Csi, "?62;44c"}}, true, false, false, 0, 0, 0, 0},
      {"kitty",
       {{Kind::Apc, "Gi=31;OK"}, {Kind::Csi, "6;20;10t"}, {Kind::Csi, "?62;22c"}},
       true,
       false,
       true,
       10,
       20,
       0,
       0},
      {"kitty query refused", {{Kind::Apc, "Gi=31;EINVAL:bad"}, {Kind::Csi, "?62c"}}, true, false, false, 0, 0, 0, 0},
      {"another image's reply", {{Kind::Apc, "Gi=7;OK"}}, false, false, false, 0, 0, 0, 0},
      {"a report with a zero is ignored", {{Kind::Csi, "6;0;10t"}}, false, false, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TerminalAbilities a = readAbilities(c.replies);
    EXPECT_EQ(a.answered, c.answered);
    EXPECT_EQ(a.sixel, c.sixel);
    EXPECT_EQ(a.kitty, c.kitty);
    EXPECT_EQ(a.cellWidth, c.cellWidth);
    EXPECT_EQ(a.cellHeight, c.cellHeight);
    EXPECT_EQ(a.areaWidth, c.areaWidth);
    EXPECT_EQ(a.areaHeight, c.areaHeight);
  }
}

TEST(TerminalGraphics, ShownSizeFitsAboveTheLastRow) {
  // One row is kept free, so 24 rows of 20 pixels leave 460, and 460 * 640 / 480 gives a width of
  // 613. With cells of 6 by 13, 24 rows leave 312 pixels and a width of 416.
  struct Case {
    int columns, rows, cellWidth, cellHeight;
    ImageSize want;
  } cases[] = {
      {80, 25, 0, 0, {640, 480}},      // cell size unknown
      {80, 25, 10, 20, {640, 480}},    // 800 by 480 of room
      {80, 24, 10, 20, {613, 460}},    // 460 pixels high: shrunk, aspect kept
      {160, 50, 10, 20, {1280, 960}},  // twice, whole
      {200, 50, 10, 20, {1280, 960}},  // 2.5 times: stays at two
      {80, 25, 6, 13, {416, 312}},     // xterm's default font: shrunk
      {10, 1, 10, 20, {640, 480}},     // no row to spare: unknown
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.columns << "x" << c.rows << " cells of " << c.cellWidth << "x"
                                    << c.cellHeight);
    EXPECT_EQ(imageSizeFor(c.columns, c.rows, c.cellWidth, c.cellHeight), c.want);
  }
}

TEST(TerminalGraphics, SixelStreamDecodesToTheFramebuffer) {
  const GraphicsSurface& g = sampleSurface();
  // Unscaled, doubled and shrunk: the last leaves out source pixels, the second repeats them.
  for (const ImageSize size : {ImageSize{640, 480}, ImageSize{1280, 960}, ImageSize{480, 360}}) {
    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
    std::string stream = encodeSixel(scaleFramebuffer(g.framebuffer(), size), size, g.palette());
    ASSERT_EQ(stream.rfind("\x1bP", 0), 0u) << "a DCS string";
    // The prefix check above has shown at least two characters, so this substr cannot start before
    // the string.
    ASSERT_EQ(stream.substr(stream.size() - 2), "\x1b\\");
    unsigned char* pixels = nullptr;
    unsigned char* palette = nullptr;
    int width = 0, height = 0, colours = 0;
    const SIXELSTATUS status =
        sixel_decode_raw(reinterpret_cast<unsigned char*>(stream.data()), static_cast<int>(stream.size()), &pixels,
                         &width, &height, &palette, &colours, nullptr);
    ASSERT_TRUE(SIXEL_SUCCEEDED(status));
    ASSERT_EQ(width, size.width);
    ASSERT_EQ(height, size.height);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
      // The decoder returns one palette index a pixel and the palette as RGB triples.
      for (int k = 0; k < 3; ++k) rgb[i * 3 + k] = palette[pixels[i] * 3 + k];
    }
    // With a null allocator libsixel takes both buffers from malloc, so they are released with
    // free, after the copy into rgb.
    std::free(pixels);
    std::free(palette);
    // Sixel colour registers are whole percent: 170 comes back as 171.
    expectImageOfFramebuffer(rgb, size, g, 2);
  }
}

TEST(TerminalGraphics, KittyStreamDecodesToTheFramebuffer) {
  const GraphicsSurface& g = sampleSurface();
  const ImageSize size{1280, 960};
  const std::string stream = encodeKitty(scaleFramebuffer(g.framebuffer(), size), size, g.palette());
  // Escapes of at most kKittyChunk characters each, the first with the
  // keys of the transmission, all but the last saying more follows.
  std::string payload;
  std::size_t at = 0;
  int chunks = 0;
  while (at < stream.size()) {
    ASSERT_EQ(stream.compare(at, 3, "\x1b_G"), 0) << "at " << at;
    // Base64 has no escape character, so the first terminator found is the end of this chunk.
    const std::size_t end = stream.find("\x1b\\", at);
    ASSERT_NE(end, std::string::npos);
    const std::string body = stream.substr(at + 3, end - at - 3);
    const std::size_t semicolon = body.find(';');
    const std::string keys = body.substr(0, semicolon);
    const std::string data = body.substr(semicolon + 1);
    EXPECT_LE(data.size(), kKittyChunk);
    if (chunks == 0) {
      EXPECT_NE(keys.find("a=T,f=100,i=1,C=1,q=2"), std::string::npos) << keys;
    }
    // Moved on before the check below, which takes a position short of the stream's end to mean
    // that another chunk follows.
    at = end + 2;
    EXPECT_EQ(keys.find(at < stream.size() ? "m=1" : "m=0") != std::string::npos, true) << keys;
    payload += data;
    ++chunks;
  }
  EXPECT_GT(chunks, 1) << "an image this large needs several chunks";
  // Decoded only once joined: fromBase64 stops at the first padding character, which belongs at
  // the end of the whole payload.
  const std::vector<std::uint8_t> png = fromBase64(payload);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_NE(png_image_begin_read_from_memory(&image, png.data(), png.size()), 0);
  // Set after the header is read, which fills in the file's own format, and before PNG_IMAGE_SIZE,
  // which computes the buffer size from it.
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_NE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr), 0);
  ASSERT_EQ(static_cast<int>(image.width), size.width);
  ASSERT_EQ(static_cast<int>(image.height), size.height);
  // PNG is lossless, so no tolerance is allowed here.
  expectImageOfFramebuffer(rgb, size, g);
}

TEST(TerminalGraphics, Base64) {
  // Lengths leaving 0, 1 and 2 bytes over a group of three, then bytes above 127: FF FE FD splits
  // into 63, 63, 59, 61, which is "//79" and would break if the bytes were taken as signed.
  const std::pair<const char*, const char*> cases[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
                                                       {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\xfd", "//79"}};
  for (const auto& [in, want] : cases) {
    const std::string s(in);
    EXPECT_EQ(base64(std::vector<std::uint8_t>(s.begin(), s.end())), want) << in;
  }
}

TEST(RenderToGrid, UsesTheRoomOfALargerTerminal) {
  GraphicsSurface g;
  int driver = kVgaDriver;
  int mode = kVgaHighMode;
  g.InitGraph(driver, mode, " ");
  g.PutPixel(639, 479, 2);
  g.PutPixel(0, 0, 15);
  g.MoveTo(320, 240);
  g.OutText("Hi");
  // 160 by 50 cells of 4 by 9.6 pixels: twice the dots across and down.
  const CellGrid grid = renderToGrid(g.framebuffer(), g.palette(), g.labels(), 160, 50, CellGlyphs::Braille);
  ASSERT_EQ(grid.columns, 160);
  ASSERT_EQ(grid.rows, 50);
  // A braille cell has 2 by 4 dots; the last pixel sets the lower right one (0x80), pixel (0, 0)
  // the upper left one (0x01).
  EXPECT_EQ(grid.at(160, 50).ch, U'\u2880');
  EXPECT_EQ(grid.at(160, 50).fg, Colour::Green);
  EXPECT_EQ(grid.at(1, 1).ch, U'\u2801');
  // Cells count from 1: 320 / 4 = 80 gives column 81, 240 / 9.6 = 25 gives row 26.
  EXPECT_EQ(grid.at(81, 26).ch, U'H') << "the text at its place, one character a cell";
  EXPECT_EQ(grid.at(82, 26).ch, U'i');
}

TEST(RenderToGrid, AsciiShapesOutsideUtf8) {
  // A few pixels settle the shape: two at the same height make a level line, six spread over the
  // cell a filled one.
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> pixels;  // inside cell (1, 1): x 0..7, y 0..18
    char32_t want;
  } cases[] = {
      {"one pixel", {{1, 1}}, U'.'},
      {"a level line", {{0, 10}, {7, 10}}, U'-'},
      {"a level line at the bottom", {{0, 18}, {7, 18}}, U'_'},
      {"an upright line", {{1, 0}, {1, 6}, {1, 12}, {1, 18}}, U'|'},
      {"falling", {{0, 0}, {6, 15}}, U'\\'},
      {"rising", {{6, 0}, {0, 15}}, U'/'},
      {"a filled cell", {{0, 0}, {6, 0}, {0, 6}, {6, 6}, {0, 12}, {6, 12}}, U'#'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new surface for each case, so that pixels of the case before do not add to the shape.
    GraphicsSurface g;
    int driver = kVgaDriver;
    int mode = kVgaHighMode;
    g.InitGraph(driver, mode, " ");
    for (const auto& [x, y] : c.pixels) g.PutPixel(x, y, 15);
    const CellGrid grid = renderToGrid(g.framebuffer(), g.palette(), g.labels(), 80, 25, CellGlyphs::Ascii);
    EXPECT_EQ(grid.at(1, 1).ch, c.want);
  }
}

}  // namespace
}  // namespace ofdm
