// Tests of the ACF shape display: the geometry with numbers (views, cuts,
// fragments, heights, the result line, degenerate extremum indices), then
// the drawn picture, the wait for ENTER and the console left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "display/acf_plot.h"
#include "display/console.h"
#include "display/graphics_surface.h"
#include "display/keyboard.h"
#include "input/work_file.h"
#include "tests/support/failing_presenter.h"
#include "tests/support/temp_dir.h"

namespace ofdm {
namespace {

constexpr const char* kTotalTitle = "The total auto-correlation function (ACF) shape";
constexpr const char* kFragmentsTitle = "Two fragments of auto-correlation function (ACF) shape";

// An ACF that is 1 at lag 0 and 0.5 everywhere else: no curve point then
// falls on an axis row, so the axes can be checked pixel by pixel.
AnalysisState flatAcf(Real samplingFrequency, int extremumIndex) {
  AnalysisState s;
  s.samplingFrequency = samplingFrequency;
  s.acfExtremumIndex = extremumIndex;
  s.acfExtremum = 0.42;
  s.acfGrade = "good";
  s.work.fill(0.5);
  s.work[1] = 1;
  return s;
}

int pausedPoints(const std::vector<PlotPixel>& curve) {
  return static_cast<int>(std::count_if(curve.begin(), curve.end(), [](const PlotPixel& p) { return p.pause; }));
}

TEST(AcfPlotGeometry, ViewAndLengthFollowExtremumIndexAndRate) {
  struct Case {
    Real rate;  // Hz
    int x;
    const char* title;
    int acfLength, points, paused, firstColumn, lastColumn;
  };
  const Case cases[] = {
      {8000, 399, kTotalTitle, 317, 317, 317, 51, 367},
      // 8750 Hz x 0.0396 is exactly 346.5 in extended arithmetic: the even 346.
      {8750, 399, kTotalTitle, 346, 346, 346, 51, 396},
      {8000, 400, kFragmentsTitle, 317, 201, 100, 52, 500},
      // Only lags 0..499 fit the total view, up to column 550.
      {20000, 317, kTotalTitle, 500, 500, 500, 51, 550},
      {20000, 400, kFragmentsTitle, 792, 201, 100, 52, 500},
      {60000, 399, kTotalTitle, 500, 500, 500, 51, 550},
      {60000, 2000, kFragmentsTitle, 2200, 201, 100, 52, 500},
      // The second fragment stops at the end of work: 2130..2200.
      {60000, 2180, kFragmentsTitle, 2200, 171, 100, 52, 440},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, x=" << c.x);
    const AcfPlotGeometry g = acfPlotGeometry(flatAcf(c.rate, c.x));
    EXPECT_EQ(g.title.text, c.title);
    EXPECT_EQ(g.title.x, 2);
    EXPECT_EQ(g.title.y, 3);
    EXPECT_EQ(g.acfLength, c.acfLength);
    ASSERT_EQ(static_cast<int>(g.upperCurve.size()), c.points);
    EXPECT_EQ(pausedPoints(g.upperCurve), c.paused);
    EXPECT_EQ(g.upperCurve.front().x, c.firstColumn);
    EXPECT_EQ(g.upperCurve.back().x, c.lastColumn);
    if (g.twoFragments) {
      // First fragment: indices 1..100 at 2k + 50, paused; the second
      // starts at x - 50 in column 300 and grows without pauses.
      EXPECT_EQ(g.upperCurve[99].index, 100);
      EXPECT_EQ(g.upperCurve[99].x, 250);
      EXPECT_EQ(g.upperCurve[100].index, c.x - 50);
      EXPECT_EQ(g.upperCurve[100].x, 300);
      EXPECT_FALSE(g.upperCurve[100].pause);
    } else {
      EXPECT_EQ(g.upperCurve.back().index, c.acfLength);
    }
  }
}

TEST(AcfPlotGeometry, HeightsRoundHalfToEvenAboveEachAxis) {
  AnalysisState s = flatAcf(8000, 317);
  s.work[2] = 0.375;   // 120 - 37.5 = 82.5 -> 82
  s.work[3] = -0.625;  // 120 + 62.5 = 182.5 -> 182
  s.work[4] = -1;
  s.work[300] = 0.375;  // lower axis: 330 - 37.5 = 292.5 -> 292
  const AcfPlotGeometry g = acfPlotGeometry(s);
  EXPECT_EQ(g.upperCurve[0], (PlotPixel{51, 20, 15, true, 1}));
  EXPECT_EQ(g.upperCurve[1], (PlotPixel{52, 82, 15, true, 2}));
  EXPECT_EQ(g.upperCurve[2], (PlotPixel{53, 182, 15, true, 3}));
  EXPECT_EQ(g.upperCurve[3], (PlotPixel{54, 220, 15, true, 4}));
  // The exact fragment of x = 317 covers 267..367 at 4(k - 267) + 50.
  ASSERT_EQ(g.lowerCurve.size(), 101u);
  EXPECT_EQ(g.lowerCurve[300 - 267], (PlotPixel{182, 292, 15, true, 300}));
  EXPECT_EQ(g.lowerCurve.back().x, 450);
}

TEST(AcfPlotGeometry, ExactFragmentIsCutToWork) {
  struct Case {
    int x;
    int firstIndex, count;
  };
  const Case cases[] = {
      {30, 1, 80},  // starts at 1, not at -20
      {51, 1, 101}, {317, 267, 101}, {2180, 2130, 71}, {2200, 2150, 51},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "x=" << c.x);
    const AcfPlotGeometry g = acfPlotGeometry(flatAcf(8000, c.x));
    ASSERT_EQ(static_cast<int>(g.lowerCurve.size()), c.count);
    EXPECT_EQ(g.lowerCurve.front().index, c.firstIndex);
    EXPECT_EQ(g.lowerCurve.front().x, 50);
    EXPECT_EQ(g.lowerCurve.back().x, 50 + 4 * (c.count - 1));
    EXPECT_EQ(pausedPoints(g.lowerCurve), c.count);
  }
}

TEST(AcfPlotGeometry, DegenerateExtremumIndexStaysInsideWork) {
  const int cases[] = {
      0, -60, -1000, 2250, 2251, 5000, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()};
  for (const int x : cases) {
    SCOPED_TRACE(testing::Message() << "x=" << x);
    const AcfPlotGeometry g = acfPlotGeometry(flatAcf(60000, x));
    for (const auto* curve : {&g.upperCurve, &g.lowerCurve})
      for (const PlotPixel& p : *curve) {
        EXPECT_GE(p.index, 1);
        EXPECT_LE(p.index, 2200);
      }
  }
  EXPECT_EQ(acfPlotGeometry(flatAcf(8000, 0)).lowerCurve.size(), 50u);
  EXPECT_TRUE(acfPlotGeometry(flatAcf(8000, -51)).lowerCurve.empty());
  EXPECT_TRUE(acfPlotGeometry(flatAcf(8000, 2251)).lowerCurve.empty());
  EXPECT_EQ(acfPlotGeometry(flatAcf(8000, 2251)).upperCurve.size(), 100u);
}

TEST(AcfPlotGeometry, ResultLine) {
  struct Case {
    const char* grade;
    Real extremum;
    int x;
    const char* line;
  };
  const Case cases[] = {
      {"good", 0.42, 317, "The mark of ACF searching = \"good\". Extremum = 0.42, abscissa=316"},
      {"bad", -0.35, 317, "The mark of ACF searching = \"bad\". Extremum =-0.35, abscissa=316"},
      {"exellent", 0.9, 12, "The mark of ACF searching = \"exellent\". Extremum = 0.90, abscissa= 11"},
      {"so...so", 0.5, 2200, "The mark of ACF searching = \"so...so\". Extremum = 0.50, abscissa=2199"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    AnalysisState s = flatAcf(8000, c.x);
    s.acfGrade = c.grade;
    s.acfExtremum = c.extremum;
    const AcfPlotGeometry g = acfPlotGeometry(s);
    EXPECT_EQ(g.resultLine, (PlotText{5, 220, c.line}));
  }
}

class CountingClock : public DelayClock {
 public:
  void sleepMicroseconds(long long us) override { total += us; }
  long long total = 0;  // us
};

// The display on a real surface and console; the refresh hook keeps what a
// presenter would last have shown before the wait for ENTER.
class AcfPlotDisplay : public testing::Test {
 protected:
  AcfPlotDisplay() {
    keyboard.addSource(&script);
    console.setRefreshHook([this] {
      if (graphics.active()) {
        shown = graphics.framebuffer();
        shownLabels = graphics.labels();
      }
    });
  }

  void run(AnalysisState s) {
    state = std::move(s);
    plotAcf(analyser);
  }

  bool hasLabel(int x, int y, const std::string& text) const {
    return std::any_of(shownLabels.begin(), shownLabels.end(),
                       [&](const TextLabel& l) { return l.x == x && l.y == y && l.text == text; });
  }

  test::TempWorkDir dir;
  ScriptedKeys script;
  Keyboard keyboard;
  CountingClock clock;
  Console console{keyboard, nullptr, &clock};
  GraphicsSurface graphics{nullptr};
  ListingFile listing;
  AnalysisState state;
  Analyser analyser{state, console, graphics, listing};
  Framebuffer shown;
  std::vector<TextLabel> shownLabels;
};

TEST_F(AcfPlotDisplay, DrawsFrameAxesAndCurves) {
  script.type("\r");
  AnalysisState s = flatAcf(8000, 317);
  s.work[2] = 0.375;
  run(std::move(s));

  // Frame: the viewport's border, screen (30, 30) to (610, 450).
  for (const auto& [x, y] :
       {std::pair{30, 30}, {610, 30}, {30, 450}, {610, 450}, {320, 30}, {30, 240}, {610, 240}, {320, 450}})
    EXPECT_EQ(shown.at(x, y), 15) << x << "," << y;
  EXPECT_EQ(shown.at(29, 30), 0);
  EXPECT_EQ(shown.at(611, 450), 0);

  // Axes: green rows 120 and 330 of the viewport, columns 50..550.
  for (int x = 80; x <= 580; ++x) {
    ASSERT_EQ(shown.at(x, 150), 2) << x;
    ASSERT_EQ(shown.at(x, 360), 2) << x;
  }
  EXPECT_EQ(shown.at(79, 150), 0);
  EXPECT_EQ(shown.at(581, 150), 0);

  // work[1] = 1 at height 20, work[2] = 0.375 at 82, the flat rest at 70;
  // the total view of 317 points ends in column 367.
  EXPECT_EQ(shown.at(81, 50), 15);
  EXPECT_EQ(shown.at(82, 112), 15);
  EXPECT_EQ(shown.at(397, 100), 15);
  EXPECT_EQ(shown.at(398, 100), 0);
  // The exact fragment, 0.5 above row 330: columns 50..450, every 4th.
  EXPECT_EQ(shown.at(80, 310), 15);
  EXPECT_EQ(shown.at(81, 310), 0);
  EXPECT_EQ(shown.at(480, 310), 15);
  EXPECT_EQ(shown.at(484, 310), 0);

  EXPECT_EQ(graphics.palette()[0], defaultPalette()[1]);  // blue background
  EXPECT_EQ(state.graphDriver, 9);
  EXPECT_EQ(state.graphMode, 2);
  EXPECT_EQ(state.graphError, 0);
  EXPECT_EQ(state.acfLength, 317);
  EXPECT_EQ(state.plotX, 450);  // the last point drawn
  EXPECT_EQ(state.plotY, 280);
  // One pause of 5000 us per growing point: the total view and the exact fragment.
  EXPECT_EQ(clock.total, 5000LL * (317 + 101));
}

TEST_F(AcfPlotDisplay, CutsTotalViewAt500PointsAt20000Hz) {
  script.type("\r");
  run(flatAcf(20000, 317));
  EXPECT_EQ(state.acfLength, 500);
  EXPECT_EQ(shown.at(580, 100), 15);  // column 550, lag 499
  EXPECT_EQ(shown.at(581, 100), 0);
}

TEST_F(AcfPlotDisplay, CurvesCoverTheAxesAndAreCutAtTheViewportBottom) {
  script.type("\r");
  AnalysisState s = flatAcf(8000, 317);
  s.work[100] = 0;      // on the upper axis: column 150, row 120
  s.work[300] = 0;      // on the lower axis: column 182, row 330
  s.work[301] = -0.89;  // 419: one row above the frame's bottom
  s.work[302] = -0.95;  // 425: below the viewport
  run(std::move(s));
  // The curves are drawn after their axes, so their white points replace
  // the green ones.
  EXPECT_EQ(shown.at(30 + 150, 30 + 120), 15);
  EXPECT_EQ(shown.at(30 + 182, 30 + 330), 15);
  EXPECT_EQ(shown.at(30 + 181, 30 + 330), 2);
  EXPECT_EQ(shown.at(30 + 186, 30 + 419), 15);
  // Point 302 in column 190 lies below the viewport: nothing of it is drawn,
  // below the frame or anywhere in its column under the lower axis.
  for (int y = 451; y < Framebuffer::kHeight; ++y) ASSERT_EQ(shown.at(30 + 190, y), 0) << y;
  for (int y = 31 + 330 + 1; y < 450; ++y) ASSERT_EQ(shown.at(30 + 190, y), 0) << y;
}

TEST_F(AcfPlotDisplay, WritesTextsAtTheirPlaces) {
  script.type("\r");
  AnalysisState s = flatAcf(8000, 400);
  s.acfExtremum = -0.35;
  run(std::move(s));
  EXPECT_TRUE(hasLabel(32, 33, kFragmentsTitle));
  EXPECT_TRUE(hasLabel(35, 250, "The mark of ACF searching = \"good\". Extremum =-0.35, abscissa=399"));
  EXPECT_TRUE(hasLabel(32, 290, "The ACF exact fragment"));
  EXPECT_TRUE(hasLabel(32, 310, "with typical shape"));
  EXPECT_TRUE(hasLabel(380, 430, "for continue press ENTER"));
}

TEST_F(AcfPlotDisplay, OnlyEnterEndsTheDisplayAndLeavesYellowOnBlue) {
  // The whole line "abc" + ENTER is consumed; the key after it stays.
  script.type("abc\rX");
  run(flatAcf(8000, 317));
  EXPECT_FALSE(graphics.active());
  EXPECT_EQ(keyboard.readKey(), 'X');
  EXPECT_EQ(console.screen().foreground(), Colour::Yellow);
  EXPECT_EQ(console.screen().background(), Colour::Blue);
}

TEST(AcfPlotInitError, WritesCodeAndThrows) {
  test::TempWorkDir dir;
  ScriptedKeys script;
  Keyboard keyboard;
  keyboard.addSource(&script);
  Console console{keyboard, nullptr, nullptr};
  console.write("earlier text");
  test::FailingPresenter presenter;
  GraphicsSurface graphics{&presenter};
  ListingFile listing;
  AnalysisState state = flatAcf(8000, 317);
  Analyser analyser{state, console, graphics, listing};
  try {
    plotAcf(analyser);
    FAIL() << "no GraphicsInitError";
  } catch (const GraphicsInitError& e) {
    EXPECT_EQ(e.code(), -3);
  }
  EXPECT_EQ(state.graphError, -3);
  EXPECT_EQ(console.screen().rowTrimmed(1), "init error -3");
  EXPECT_EQ(console.screen().cursorRow(), 2);
}

}  // namespace
}  // namespace ofdm
