// The terminal rendering of the framebuffer: braille dots in the right cell
// and position, the cell colour, the background, and texts in their cells.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "display/graphics_surface.h"
#include "display/keyboard.h"
#include "display/presenters.h"

namespace ofdm {
namespace {

void initGraph(GraphicsSurface& g) {
  int driver = kVgaDriver;
  int mode = kVgaHighMode;
  g.InitGraph(driver, mode, " ");
}

TEST(RenderToCells, PixelsSetTheirBrailleDots) {
  struct Dot {
    int x, y, colour;
  };
  struct Case {
    const char* name;
    std::vector<Dot> pixels;
    int column, row;  // 1-based cell
    char32_t ch;
    Colour fg;
  };
  // Cell (column c, row r) covers x 8(c-1)..8c-1 and y from 19.2(r-1); its
  // dot rows are 4.8 pixels high, its dot columns 4 wide.
  const Case cases[] = {
      {"top-left dot of the screen", {{0, 0, 15}}, 1, 1, U'\u2801', Colour::White},
      {"right column, third dot row", {{45, 68, 4}}, 6, 4, U'\u2820', Colour::Red},
      {"bottom-right dot of the screen", {{639, 479, 2}}, 80, 25, U'\u2880', Colour::Green},
      {"last pixel row of a cell (y = 19)", {{3, 19, 15}}, 1, 1, U'\u2840', Colour::White},
      {"first pixel row of the next cell (y = 20)", {{3, 20, 15}}, 1, 2, U'\u2801', Colour::White},
      {"most frequent colour wins", {{8, 0, 2}, {9, 0, 4}, {10, 5, 4}}, 2, 1, U'\u2803', Colour::Red},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphicsSurface g;
    initGraph(g);
    for (const Dot& p : c.pixels) g.PutPixel(p.x, p.y, p.colour);
    const TextScreen s = renderToCells(g.framebuffer(), g.palette(), g.labels());
    EXPECT_EQ(s.cell(c.column, c.row).ch, c.ch);
    EXPECT_EQ(s.cell(c.column, c.row).fg, c.fg);
    EXPECT_EQ(s.cell(c.column, c.row).bg, Colour::Black);
    int inked = 0;
    for (int row = 1; row <= TextScreen::kRows; ++row) {
      for (int column = 1; column <= TextScreen::kColumns; ++column) inked += s.cell(column, row).ch != U' ';
    }
    EXPECT_EQ(inked, 1) << "no other cell is touched";
  }
}

TEST(RenderToCells, LabelsTakeTheirCellsAndNoDotsOfTheirGlyphs) {
  GraphicsSurface g;
  initGraph(g);
  g.SetBkColor(1);
  // Row 6 spans y 96..115.2: a text at y = 110 reaches into row 7 with its
  // last glyph rows, which must not show up there as dots.
  g.MoveTo(80, 110);
  g.OutText("Hi");
  g.PutPixel(96, 20, 2);
  const TextScreen s = renderToCells(g.framebuffer(), g.palette(), g.labels());
  EXPECT_EQ(s.cell(11, 6).ch, U'H');
  EXPECT_EQ(s.cell(12, 6).ch, U'i');
  EXPECT_EQ(s.cell(11, 6).fg, Colour::White);
  for (int column = 10; column <= 13; ++column) {
    EXPECT_EQ(s.cell(column, 7).ch, U' ') << column;
    EXPECT_EQ(s.cell(column, 6).ch == U' ', column == 10 || column == 13) << column;
  }
  // The background is the changed palette entry 0, on every cell.
  EXPECT_EQ(s.cell(1, 1).bg, Colour::Blue);
  EXPECT_EQ(s.cell(11, 6).bg, Colour::Blue);
  EXPECT_EQ(s.cell(13, 2).ch, U'\u2801');
  EXPECT_EQ(s.cell(13, 2).bg, Colour::Blue);
}

// Sets an environment variable (nullptr: removes it) for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

TEST(WindowPresenter, NoDisplayOrAStaleOneMeansNoWindow) {
  // A DISPLAY naming no X server (a broken ssh -X) once gave a window on
  // SDL's off-screen driver, which nobody sees: the terminal stayed empty.
  const char* displays[] = {nullptr, "", ":65533", "unix:65534"};
  for (const char* display : displays) {
    SCOPED_TRACE(display != nullptr ? display : "no DISPLAY");
    ScopedEnv x11("DISPLAY", display);
    ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    Keyboard keyboard;
    EXPECT_EQ(makeWindowPresenter(keyboard), nullptr);
  }
}

}  // namespace
}  // namespace ofdm
