// Tests of the manipulation diagram: the geometry with numbers (scale,
// rounding of ties, the last point left out, the title, any point count),
// then the drawn picture, the wait for ENTER and the console left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "display/manipulation_diagram.h"
#include "tests/support/dialogue.h"

namespace ofdm {
namespace {

// A diagram of the given points: real parts in work[1..N], imaginary parts
// in work[N + 1..2N].
AnalysisState diagram(const std::vector<std::pair<Real, Real>>& points, int channel = 7) {
  AnalysisState s;
  s.channelNumber = channel;
  s.symbolCount = static_cast<int>(points.size());
  for (int p = 1; p <= s.symbolCount; ++p) {
    s.work[p] = points[static_cast<std::size_t>(p - 1)].first;
    s.work[s.symbolCount + p] = points[static_cast<std::size_t>(p - 1)].second;
  }
  return s;
}

TEST(ManipulationDiagramGeometry, PointsAt100PixelsPerUnitWithTiesToEven) {
  const ManipulationDiagramGeometry g = manipulationDiagramGeometry(
      diagram({{0.5, -0.25}, {0.125, 0.375}, {-0.125, -0.375}, {-1, 1}, {0.925, -0.955}, {0.9, 0.9}}));
  EXPECT_EQ(g.centre, (PlotPixel{300, 200, 4, false, 0}));
  // 12.5 and 37.5 go to the even neighbours 12 and 38; positive imaginary
  // parts lie below the centre. The doubles nearest 0.925 and -0.955 lie
  // just off the tie: 100 times them is 92.5000...04 and -95.4999...96 in
  // extended precision, but exactly 92.5 and -95.5 in double. Point 6 (N)
  // is not drawn.
  const std::vector<PlotPixel> want{{350, 175, 15, false, 1},
                                    {312, 238, 15, false, 2},
                                    {288, 162, 15, false, 3},
                                    {200, 300, 15, false, 4},
                                    {393, 105, 15, false, 5}};
  EXPECT_EQ(g.points, want);
}

TEST(ManipulationDiagramGeometry, TitleAndPrompt) {
  struct Case {
    int channel;
    const char* title;
  };
  const Case cases[] = {
      {7, "The manipulation diagram in   7 channel"},
      {123, "The manipulation diagram in 123 channel"},
      {1234, "The manipulation diagram in 1234 channel"},
  };
  for (const Case& c : cases) {
    const ManipulationDiagramGeometry g = manipulationDiagramGeometry(diagram({{0, 0}}, c.channel));
    EXPECT_EQ(g.title, (PlotText{2, 2, c.title}));
    EXPECT_EQ(g.prompt, (PlotText{50, 420, " For continue or making a new diagram press ENTER"}));
  }
}

TEST(ManipulationDiagramGeometry, AnyPointCountStaysInsideWork) {
  struct Case {
    int n;
    int drawn;  // points 1..drawn
  };
  // N = 2 draws one point; from N = 1101 on the imaginary parts of the last
  // points would lie beyond entry 2200 and are left out.
  const Case cases[] = {{-5, 0}, {0, 0}, {1, 0}, {2, 1}, {1100, 1099}, {1101, 1099}, {2200, 0}, {30000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "N=" << c.n);
    AnalysisState s;
    s.symbolCount = c.n;
    const ManipulationDiagramGeometry g = manipulationDiagramGeometry(s);
    ASSERT_EQ(static_cast<int>(g.points.size()), c.drawn);
    if (c.drawn > 0) {
      EXPECT_EQ(g.points.back().index, c.drawn);
    }
  }
}

class ManipulationDiagramDisplay : public testing::Test {
 protected:
  ManipulationDiagramDisplay() {
    // The ACF plot has initialised the surface before any diagram is drawn.
    int driver = kVgaDriver, mode = kVgaHighMode;
    d.graphics.InitGraph(driver, mode, " ");
  }

  bool hasLabel(int x, int y, const std::string& text) const {
    const auto& labels = d.graphics.labels();
    return std::any_of(labels.begin(), labels.end(),
                       [&](const TextLabel& l) { return l.x == x && l.y == y && l.text == text; });
  }

  test::ScriptedDialogue d;
};

TEST_F(ManipulationDiagramDisplay, DrawsCentrePointsAndTextsOnAClearedScreen) {
  d.graphics.PutPixel(10, 300, 15);  // left over from an earlier display
  d.keys.type("ab\rX");              // keys before ENTER go with the line
  *d.state = diagram({{0.5, -0.25}, {0.125, 0.375}, {-0.5, 0.5}}, 12);
  drawManipulationDiagram(d.analyser);

  const Framebuffer& fb = d.graphics.framebuffer();
  EXPECT_EQ(fb.at(300, 200), 4);
  EXPECT_EQ(fb.at(350, 175), 15);
  EXPECT_EQ(fb.at(312, 238), 15);
  EXPECT_EQ(fb.at(250, 250), 0);  // point N
  EXPECT_EQ(fb.at(10, 300), 0);
  EXPECT_TRUE(hasLabel(2, 2, "The manipulation diagram in  12 channel"));
  EXPECT_TRUE(hasLabel(50, 420, " For continue or making a new diagram press ENTER"));
  EXPECT_EQ(d.state->plotX, 300);
  EXPECT_EQ(d.state->plotY, 200);

  EXPECT_FALSE(d.graphics.active());
  EXPECT_EQ(d.keyboard.readKey(), 'X');
  EXPECT_EQ(d.console.screen().foreground(), Colour::Yellow);
  EXPECT_EQ(d.console.screen().background(), Colour::Blue);
}

TEST_F(ManipulationDiagramDisplay, APointAtTheOriginCoversTheCentreMark) {
  // The points are drawn after the red centre: a point of (0, 0), or one
  // that rounds to it, leaves a white pixel there.
  d.keys.type("\r");
  *d.state = diagram({{0.004, -0.004}, {0.5, 0.5}, {0.3, 0.3}});
  drawManipulationDiagram(d.analyser);
  EXPECT_EQ(d.graphics.framebuffer().at(300, 200), 15);
  EXPECT_EQ(d.graphics.framebuffer().at(350, 250), 15);
  EXPECT_EQ(d.graphics.framebuffer().at(330, 230), 0);  // point N
}

}  // namespace
}  // namespace ofdm
