// Drawing operations of the graphics surface checked pixel by pixel on its
// framebuffer, its state resets, its presenter calls, and the font table.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "display/graphics_surface.h"

namespace ofdm {
namespace {

// Draws on a GraphicsSurface and compares the result with exact sets of pixels, so that a stray
// pixel fails a test just as a missing one does. The defaulted ordering of Pixel lets std::set
// hold and compare them, and inkedPixels turns a framebuffer into such a set. Surfaces are put
// into graphics mode before drawing, mostly through initGraph. Further tests look at the text
// labels kept beside the pixels, at what a mode change or a viewport clear resets, at the calls a
// presenter receives, and at the glyph table.
struct Pixel {
  int x, y, colour;
  auto operator<=>(const Pixel&) const = default;
};

// Ink means a palette index other than 0. A pixel drawn in colour 0 cannot be told from background
// here, so the tests draw in other colours.
std::set<Pixel> inkedPixels(const Framebuffer& fb) {
  std::set<Pixel> out;
  for (int y = 0; y < Framebuffer::kHeight; ++y) {
    for (int x = 0; x < Framebuffer::kWidth; ++x) {
      if (fb.at(x, y) != 0) out.insert({x, y, fb.at(x, y)});
    }
  }
  return out;
}

// Reading GraphResult also resets it, so a later check sees only errors raised after this call. A
// failed ASSERT leaves this helper but not the calling test, which runs on and is still marked as
// failed.
void initGraph(GraphicsSurface& g) {
  int driver = kVgaDriver;
  int mode = kVgaHighMode;
  g.InitGraph(driver, mode, " ");
  ASSERT_EQ(g.GraphResult(), 0);
}

struct DrawCase {
  const char* name;
  std::function<void(GraphicsSurface&)> draw;
  std::set<Pixel> expected;  // exactly the non-background pixels afterwards
};

TEST(GraphicsSurface, DrawsExactlyTheExpectedPixels) {
  const DrawCase cases[] = {
      {"pixels in a clipping viewport are relative to it",
       [](GraphicsSurface& g) {
         g.SetViewPort(30, 30, 610, 450, true);
         g.PutPixel(0, 0, 2);
         // Viewport bounds are inclusive: 580 + 30 = 610 and 420 + 30 = 450 are its last column
         // and row.
         g.PutPixel(580, 420, 4);
       },
       {{30, 30, 2}, {610, 450, 4}}},
      {"pixels just outside a clipping viewport are cut off",
       [](GraphicsSurface& g) {
         g.SetViewPort(30, 30, 610, 450, true);
         g.PutPixel(-1, 0, 15);
         g.PutPixel(0, -1, 15);
         // 581 + 30 = 611 is one column past the right edge; 421 below is likewise one row too
         // far.
         g.PutPixel(581, 0, 15);
         g.PutPixel(0, 421, 15);
       },
       {}},
      {"without clipping only the screen edge cuts",
       [](GraphicsSurface& g) {
         g.SetViewPort(30, 30, 610, 450, false);
         // Lands on (25, 25), outside the viewport but on the screen, so it is drawn. The next one
         // would be at x = 730, beyond 639.
         g.PutPixel(-5, -5, 15);
         g.PutPixel(700, 0, 15);
       },
       {{25, 25, 15}}},
      {"colours are taken modulo 16",
       [](GraphicsSurface& g) {
         g.PutPixel(1, 1, 18);
         // Must wrap to 15. The C++ remainder -1 % 16 would be -1, which is no palette index.
         g.PutPixel(2, 2, -1);
       },
       {{1, 1, 2}, {2, 2, 15}}},
      {"horizontal line includes both end points",
       [](GraphicsSurface& g) { g.Line(10, 5, 14, 5); },
       {{10, 5, 15}, {11, 5, 15}, {12, 5, 15}, {13, 5, 15}, {14, 5, 15}}},
      {"vertical line drawn upwards",
       [](GraphicsSurface& g) { g.Line(3, 9, 3, 6); },
       {{3, 6, 15}, {3, 7, 15}, {3, 8, 15}, {3, 9, 15}}},
      {"diagonal line",
       [](GraphicsSurface& g) { g.Line(3, 3, 0, 0); },
       {{0, 0, 15}, {1, 1, 15}, {2, 2, 15}, {3, 3, 15}}},
      {"single-point line", [](GraphicsSurface& g) { g.Line(7, 7, 7, 7); }, {{7, 7, 15}}},
      {"line clipped at both sides of a viewport",
       [](GraphicsSurface& g) {
         g.SetViewPort(10, 10, 14, 20, true);
         // On the screen this runs from x = -90 to 110 at y = 12; the viewport keeps columns 10 to
         // 14.
         g.Line(-100, 2, 100, 2);
       },
       {{10, 12, 15}, {11, 12, 15}, {12, 12, 15}, {13, 12, 15}, {14, 12, 15}}},
      {"line with far-off end points keeps its on-screen part",
       [](GraphicsSurface& g) { g.Line(-2000000000, 3, 2000000000, 3); },
       [] {
         // The end points lie 4000000000 apart, more than a 32-bit int can hold, yet the whole row
         // 0..639 has to appear.
         std::set<Pixel> row;
         for (int x = 0; x < Framebuffer::kWidth; ++x) row.insert({x, 3, 15});
         return row;
       }()},
      {"small rectangle: the four sides only",
       [](GraphicsSurface& g) { g.Rectangle(1, 1, 3, 3); },
       {{1, 1, 15}, {2, 1, 15}, {3, 1, 15}, {1, 2, 15}, {3, 2, 15}, {1, 3, 15}, {2, 3, 15}, {3, 3, 15}}},
  };
  for (const DrawCase& c : cases) {
    SCOPED_TRACE(c.name);
    GraphicsSurface g;
    initGraph(g);
    c.draw(g);
    EXPECT_EQ(inkedPixels(g.framebuffer()), c.expected);
  }
}

TEST(GraphicsSurface, FrameOfTheAcfPlotLiesOnTheViewportEdge) {
  GraphicsSurface g;
  initGraph(g);
  g.SetViewPort(30, 30, 610, 450, true);
  g.Rectangle(0, 0, 580, 420);
  const auto inked = inkedPixels(g.framebuffer());
  // The horizontal sides have 581 pixels each (0..580). The vertical ones have 421, less the two
  // corners already counted, which leaves 419.
  EXPECT_EQ(inked.size(), 2u * 581 + 2u * 419);
  for (const auto& [x, y] : {std::pair{30, 30}, {610, 30}, {30, 450}, {610, 450}, {300, 30}, {30, 200}}) {
    EXPECT_EQ(g.framebuffer().at(x, y), 15) << x << "," << y;
  }
  EXPECT_EQ(g.framebuffer().at(31, 31), 0);
}

// Any slope: one pixel per step along the longer axis, the minor coordinate
// never moving back, and both end points drawn.
TEST(GraphicsSurface, LinesOfAnySlopeAreUnbroken) {
  const std::tuple<int, int, int, int> lines[] = {
      {0, 0, 40, 13}, {40, 13, 0, 0}, {5, 50, 17, 0}, {100, 100, 60, 120}, {200, 10, 199, 300},
  };
  for (const auto& [x1, y1, x2, y2] : lines) {
    SCOPED_TRACE(testing::Message() << x1 << "," << y1 << " -> " << x2 << "," << y2);
    GraphicsSurface g;
    initGraph(g);
    g.Line(x1, y1, x2, y2);
    const auto inked = inkedPixels(g.framebuffer());
    // The longer axis sets the step count, with x taken on a tie. For 200,10 -> 199,300 that is y
    // with 290 steps, hence 291 pixels.
    const bool xMajor = std::abs(x2 - x1) >= std::abs(y2 - y1);
    const int steps = xMajor ? std::abs(x2 - x1) : std::abs(y2 - y1);
    EXPECT_EQ(inked.size(), static_cast<std::size_t>(steps + 1));
    EXPECT_EQ(g.framebuffer().at(x1, y1), 15);
    EXPECT_EQ(g.framebuffer().at(x2, y2), 15);
    std::set<int> majors;
    for (const Pixel& p : inked) {
      majors.insert(xMajor ? p.x : p.y);
      // Each pixel lies within half a pixel of the ideal line (in the minor axis).
      const double t = xMajor ? double(p.x - x1) / (x2 - x1) : double(p.y - y1) / (y2 - y1);
      // On 0,0 -> 40,13 the pixel at x = 20 has t = 0.5 and ideal y = 6.5, so both 6 and 7 pass.
      // The 1e-9 keeps such ties from failing on floating-point rounding.
      const double ideal = xMajor ? y1 + t * (y2 - y1) : x1 + t * (x2 - x1);
      EXPECT_LE(std::abs((xMajor ? p.y : p.x) - ideal), 0.5 + 1e-9);
    }
    // As many distinct major coordinates as pixels means exactly one pixel per step, with no gap
    // and no doubled step.
    EXPECT_EQ(majors.size(), static_cast<std::size_t>(steps + 1));
  }
}

TEST(GraphicsSurface, OutTextDrawsGlyphsAtTheCurrentPositionAndAdvances) {
  GraphicsSurface g;
  initGraph(g);
  g.SetViewPort(30, 30, 610, 450, true);
  g.MoveTo(2, 3);
  g.OutText("Ab");
  EXPECT_EQ(g.currentX(), 2 + 16);
  EXPECT_EQ(g.currentY(), 3);
  const std::string text = "Ab";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto& rows = glyph(static_cast<unsigned char>(text[i]));
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 8; ++c) {
        // The highest bit of a glyph row is its leftmost column.
        const bool set = (rows[static_cast<std::size_t>(r)] & (0x80 >> c)) != 0;
        // Viewport origin 30,30 plus position 2,3 puts the first glyph box at 32,33; the second
        // starts 8 pixels further right.
        EXPECT_EQ(g.framebuffer().at(32 + 8 * static_cast<int>(i) + c, 33 + r), set ? 15 : 0)
            << text[i] << " row " << r << " column " << c;
      }
    }
  }
  // The loop above looked only inside the two glyph boxes. An equal total of set bits shows that
  // nothing was drawn outside them.
  EXPECT_EQ(inkedPixels(g.framebuffer()).size(), [&] {
    std::size_t n = 0;
    for (char ch : text) {
      for (auto row : glyph(static_cast<unsigned char>(ch))) n += static_cast<std::size_t>(std::popcount(row));
    }
    return n;
  }());
  ASSERT_EQ(g.labels().size(), 1u);
  // Labels hold screen coordinates, not viewport ones, unlike currentX and currentY.
  EXPECT_EQ(g.labels()[0].x, 32);
  EXPECT_EQ(g.labels()[0].y, 33);
  EXPECT_EQ(g.labels()[0].text, "Ab");

  // A second text continues where the first ended.
  g.OutText("c");
  ASSERT_EQ(g.labels().size(), 2u);
  EXPECT_EQ(g.labels()[1].x, 32 + 16);
}

// Characters that do not fit wholly into a clipping viewport are left out;
// the current position still moves by the whole text.
TEST(GraphicsSurface, OutTextClipsWholeCharacters) {
  struct Case {
    const char* name;
    int x, y;
    const char* text;
    int firstDrawn, drawnCount;  // characters of `text` that appear
  };
  const Case cases[] = {
      {"right edge", 90, 0, "XYZ", 0, 1},  // X at 90..97, Y would need 98..105
      {"left edge", -4, 10, "XY", 1, 1},   // X at -4..3 is cut, Y at 4..11 drawn
      {"bottom edge", 0, 93, "XY", 0, 0},  // rows 93..100 do not fit in 0..99
      {"exact fit", 84, 92, "XY", 0, 2},   // 84..99 by 92..99
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphicsSurface g;
    initGraph(g);
    g.SetViewPort(0, 0, 99, 99, true);
    g.MoveTo(c.x, c.y);
    g.OutText(c.text);
    EXPECT_EQ(g.currentX(), c.x + 8 * static_cast<int>(std::string(c.text).size()));
    for (const Pixel& p : inkedPixels(g.framebuffer())) {
      // Which character box the pixel falls in. For the left edge case x = 4 gives (4 + 4) / 8 =
      // 1, the Y, while ink of the cut X at 0..3 would give 0 and fail.
      const int index = (p.x - c.x) / 8;
      EXPECT_GE(index, c.firstDrawn);
      EXPECT_LT(index, c.firstDrawn + c.drawnCount);
      EXPECT_LE(p.x, 99);
      EXPECT_LE(p.y, 99);
    }
    if (c.drawnCount == 0) {
      EXPECT_TRUE(g.labels().empty());
    } else {
      ASSERT_EQ(g.labels().size(), 1u);
      // The label holds just the characters drawn and starts at the first of them: "Y" at x = -4 +
      // 8 = 4 for the left edge case.
      EXPECT_EQ(g.labels()[0].text, std::string(c.text).substr(c.firstDrawn, c.drawnCount));
      EXPECT_EQ(g.labels()[0].x, c.x + 8 * c.firstDrawn);
      // Each drawn character has ink inside its own box.
      for (int i = 0; i < c.drawnCount; ++i) {
        bool ink = false;
        const int left = c.x + 8 * (c.firstDrawn + i);
        for (int dy = 0; dy < 8; ++dy) {
          for (int dx = 0; dx < 8; ++dx) ink = ink || g.framebuffer().at(left + dx, c.y + dy) != 0;
        }
        EXPECT_TRUE(ink) << "character " << i;
      }
    }
  }
}

TEST(GraphicsSurface, SetBkColorChangesPaletteEntryZeroOnly) {
  GraphicsSurface g;
  initGraph(g);
  g.PutPixel(5, 5, 2);
  const auto before = inkedPixels(g.framebuffer());
  // Only the lookup changes: background pixels keep index 0 and take the new colour through the
  // palette, so the framebuffer must come out unaltered.
  g.SetBkColor(1);
  EXPECT_EQ(g.palette()[0], defaultPalette()[1]);
  for (std::size_t i = 1; i < 16; ++i) EXPECT_EQ(g.palette()[i], defaultPalette()[i]) << i;
  EXPECT_EQ(g.framebuffer().at(0, 0), 0);
  EXPECT_EQ(inkedPixels(g.framebuffer()), before);
}

TEST(GraphicsSurface, ClearViewPortClearsOnlyTheViewport) {
  GraphicsSurface g;
  initGraph(g);
  g.PutPixel(15, 15, 4);  // inside the later viewport
  g.PutPixel(5, 5, 4);    // outside
  g.PutPixel(21, 15, 4);  // just right of it
  g.MoveTo(12, 12);
  // The glyph box 12..19 lies wholly inside the viewport 10..20, so its label has to go together
  // with its pixels.
  g.OutText("a");
  g.MoveTo(100, 100);
  g.OutText("b");
  g.SetViewPort(10, 10, 20, 20, true);
  // Moves away from the origin first, so that the zero position checked at the end can only come
  // from the clear.
  g.MoveTo(3, 4);
  g.ClearViewPort();
  EXPECT_EQ(g.framebuffer().at(15, 15), 0);
  EXPECT_EQ(g.framebuffer().at(5, 5), 4);
  EXPECT_EQ(g.framebuffer().at(21, 15), 4);
  for (const Pixel& p : inkedPixels(g.framebuffer())) {
    EXPECT_FALSE(p.x >= 10 && p.x <= 20 && p.y >= 10 && p.y <= 20) << p.x << "," << p.y;
  }
  ASSERT_EQ(g.labels().size(), 1u);
  EXPECT_EQ(g.labels()[0].text, "b");
  EXPECT_EQ(g.currentX(), 0);
  EXPECT_EQ(g.currentY(), 0);
}

TEST(GraphicsSurface, SetGraphModeStartsAFreshScreen) {
  GraphicsSurface g;
  initGraph(g);
  // Background, viewport, position, label and pixel are all changed first; otherwise the checks
  // after SetGraphMode could not tell a reset from untouched state.
  g.SetBkColor(1);
  g.SetViewPort(30, 30, 610, 450, true);
  g.MoveTo(5, 5);
  g.OutText("x");
  g.PutPixel(1, 1, 2);
  g.RestoreCrtMode();
  EXPECT_FALSE(g.active());

  g.SetGraphMode(g.GetGraphMode());
  EXPECT_EQ(g.GraphResult(), 0);
  EXPECT_TRUE(g.active());
  EXPECT_TRUE(inkedPixels(g.framebuffer()).empty());
  EXPECT_EQ(g.palette(), defaultPalette());
  EXPECT_TRUE(g.labels().empty());
  EXPECT_EQ(g.currentX(), 0);
  EXPECT_EQ(g.currentY(), 0);
  // Whole screen as viewport, clipping on, white drawing colour.
  g.PutPixel(0, 0, 2);
  // With the old viewport still set, this would land at 669,509 and be lost.
  g.PutPixel(639, 479, 2);
  // PutPixel brings its own colour, so a one-pixel line is used to reveal the current drawing
  // colour.
  g.Line(0, 1, 0, 1);
  EXPECT_EQ(inkedPixels(g.framebuffer()), (std::set<Pixel>{{0, 0, 2}, {639, 479, 2}, {0, 1, 15}}));
}

// Counts the calls it gets and draws nothing. openResult is what open() reports, so a test can
// stage a failing display by setting it before InitGraph.
class FakePresenter : public Presenter {
 public:
  int openResult = 0;
  int opens = 0, shows = 0, hides = 0;
  bool lastForce = false;
  int open() override {
    ++opens;
    return openResult;
  }
  void show(const Framebuffer&, const std::array<Rgb, 16>&, const std::vector<TextLabel>&, bool force) override {
    ++shows;
    lastForce = force;
  }
  void hide() override { ++hides; }
};

TEST(GraphicsSurface, InitGraphOpensThePresenterAndReportsItsResult) {
  {
    FakePresenter p;
    p.openResult = -3;
    GraphicsSurface g(&p);
    int driver = kVgaDriver;
    int mode = kVgaHighMode;
    g.InitGraph(driver, mode, " ");
    EXPECT_EQ(p.opens, 1);
    EXPECT_EQ(g.GraphResult(), -3);
    EXPECT_EQ(g.GraphResult(), 0) << "reading the result resets it";
    EXPECT_FALSE(g.active());
    // Forcing does not override the inactive state: after a failed open nothing may reach the
    // presenter.
    g.present(true);
    EXPECT_EQ(p.shows, 0);
  }
  {
    FakePresenter p;
    GraphicsSurface g(&p);
    EXPECT_FALSE(g.active());
    // Setting a mode needs an earlier InitGraph; without one the call only leaves an error code.
    g.SetGraphMode(kVgaHighMode);
    EXPECT_EQ(g.GraphResult(), graph_result::kNoInitGraph);
    initGraph(g);
    EXPECT_TRUE(g.active());
    g.present();
    EXPECT_EQ(p.shows, 1);
    EXPECT_FALSE(p.lastForce);
    g.present(true);
    EXPECT_TRUE(p.lastForce);
    g.RestoreCrtMode();
    EXPECT_EQ(p.hides, 1);
    g.present(true);
    EXPECT_EQ(p.shows, 2) << "nothing is shown outside graphics mode";
  }
}

TEST(Font, EveryPrintableGlyphIsDrawnAndDistinct) {
  const std::array<std::uint8_t, 8> blank{};
  EXPECT_EQ(glyph(' '), blank);
  EXPECT_EQ(glyph(31), blank);
  EXPECT_EQ(glyph(127), blank);
  std::set<std::array<std::uint8_t, 8>> seen;
  for (int ch = 33; ch <= 126; ++ch) {
    const auto& g = glyph(static_cast<unsigned char>(ch));
    EXPECT_NE(g, blank) << "glyph of '" << char(ch) << "' is empty";
    // insert reports false in second when an equal glyph is already in the set, which is how two
    // characters sharing one shape are caught.
    EXPECT_TRUE(seen.insert(g).second) << "glyph of '" << char(ch) << "' repeats an earlier one";
  }
}

}  // namespace
}  // namespace ofdm
