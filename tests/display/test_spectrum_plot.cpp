// Tests of the spectrum display and the detail view: the geometry with
// numbers (rows, pitch, first point, heights, labels, readings, degenerate
// steps and counts), then the drawn pictures and the console left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "display/spectrum_plot.h"
#include "tests/support/dialogue.h"

namespace ofdm {

// Readable failures (gtest finds it next to the type).
void PrintTo(const SpectrumBar& b, std::ostream* os) {
  *os << "{point " << b.point << ", x " << b.x << ", base " << b.base << ", top " << b.top;
  if (b.label) *os << ", label (" << b.label->x << ", " << b.label->y << ") \"" << b.label->text << '"';
  *os << '}';
}

namespace {

// A long spectrum of n points, all of a weak 10 % unless set otherwise.
AnalysisState spectrum(Real step, int n) {
  AnalysisState s;
  s.smallFrequencyInterval = step;
  s.spectrumSampleCount = n;
  for (int k = 1; k <= std::min(n, kWorkSize); ++k) s.work[k] = 10;
  return s;
}

const SpectrumBar* findBar(const std::vector<SpectrumBar>& bars, int k) {
  const auto it = std::find_if(bars.begin(), bars.end(), [k](const SpectrumBar& b) { return b.point == k; });
  return it == bars.end() ? nullptr : &*it;
}

TEST(SpectrumGeometry, RowsPitchAndBaselinesFollowStepAndLength) {
  struct Case {
    Real step;  // Hz
    int n;
    long long firstPoint;
    int pitch, labelStep;
    int baselinePixels;
    int lastFirstRow, lastFirstRowX;  // point and column of the last bar in row 1
    int firstSecondRowX, lastX;
  };
  const Case cases[] = {
      // deltaF 75 Hz: 40..338 in row 1 (x 2..598), 339..450 in row 2 at
      // 20..242, with no baseline of its own.
      {7.5, 450, 40, 2, 2, 596, 338, 598, 20, 242},
      // deltaF 30 Hz: one pixel a bar; 100..698 in row 1, 699..1100 at 20..421.
      {3, 1100, 100, 1, 4, 596 + 591, 698, 599, 20, 421},
      // 300 / 8 = 37.5 rounds to the even 38.
      {8, 400, 38, 2, 2, 596, 336, 598, 20, 146},
      // The second baseline comes with the 501st point.
      {5, 500, 60, 2, 2, 596, 358, 598, 20, 302},
      {5, 501, 60, 2, 2, 596 + 591, 358, 598, 20, 304},
      // Up to 900 points keep pitch 2: the second row runs off the screen.
      {7.5, 900, 40, 2, 2, 596 + 591, 338, 598, 20, 1142},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.step << " Hz, N=" << c.n);
    const SpectrumGeometry g = spectrumGeometry(spectrum(c.step, c.n));
    ASSERT_TRUE(g.firstPoint.has_value());
    EXPECT_EQ(*g.firstPoint, c.firstPoint);
    EXPECT_EQ(g.pitch, c.pitch);
    EXPECT_EQ(g.labelStep, c.labelStep);
    EXPECT_EQ(static_cast<int>(g.baselines.size()), c.baselinePixels);
    EXPECT_EQ(g.baselines.front(), (PlotPixel{5, 120, 2, false, 0}));
    if (c.n > 500) {
      EXPECT_EQ(g.baselines[596], (PlotPixel{10, 240, 2, false, 0}));
    }
    EXPECT_EQ(g.baselines.back().x, 600);

    ASSERT_EQ(static_cast<long long>(g.bars.size()), c.n - c.firstPoint + 1);
    EXPECT_EQ(g.bars.front().point, c.firstPoint);
    EXPECT_EQ(g.bars.front().x, c.pitch);
    const SpectrumBar* lastInRow1 = findBar(g.bars, c.lastFirstRow);
    const SpectrumBar* firstInRow2 = findBar(g.bars, c.lastFirstRow + 1);
    ASSERT_NE(lastInRow1, nullptr);
    ASSERT_NE(firstInRow2, nullptr);
    EXPECT_EQ(lastInRow1->base, 120);
    EXPECT_EQ(lastInRow1->x, c.lastFirstRowX);
    EXPECT_EQ(firstInRow2->base, 240);
    EXPECT_EQ(firstInRow2->x, c.firstSecondRowX);
    EXPECT_EQ(g.bars.back().point, c.n);
    EXPECT_EQ(g.bars.back().base, 240);
    EXPECT_EQ(g.bars.back().x, c.lastX);
  }
}

TEST(SpectrumGeometry, BarHeightsAreRoundedMagnitudes) {
  AnalysisState s = spectrum(7.5, 450);
  s.work[40] = 100;   // from 120 up to 20
  s.work[41] = 12.5;  // 12, the even neighbour
  s.work[42] = 13.5;  // 14
  s.work[43] = 0;     // a single pixel on the baseline
  s.work[400] = 100;  // second row: from 240 up to 140, the 2nd strong point
  const SpectrumGeometry g = spectrumGeometry(s);
  EXPECT_EQ(g.bars[0], (SpectrumBar{40, 2, 120, 20, std::nullopt}));
  EXPECT_EQ(findBar(g.bars, 41)->top, 108);
  EXPECT_EQ(findBar(g.bars, 42)->top, 106);
  EXPECT_EQ(findBar(g.bars, 43)->top, 120);
  EXPECT_EQ(*findBar(g.bars, 400), (SpectrumBar{400, 142, 240, 140, PlotText{132, 245, "400"}}));
}

TEST(SpectrumGeometry, LabelsEveryQthStrongPoint) {
  struct Strong {
    int point;
    Real value;
  };
  struct Case {
    Real step;  // Hz
    int n;
    std::vector<Strong> points;
    std::vector<std::pair<int, PlotText>> labels;  // point, label
  };
  const Case cases[] = {
      // 30 itself is not strong, 30.4 is (the unrounded value decides).
      // Strong: 50, 90, 120, 400; the 2nd and 4th are labelled, 14 pixels
      // left of a bar below point 100 and 10 from point 100 on.
      {7.5,
       450,
       {{50, 30.4}, {60, 30}, {90, 31}, {120, 99}, {400, 40}},
       {{90, {88, 125, " 90"}}, {400, {132, 245, "400"}}}},
      // One pixel a bar: the 4th and 8th of eight strong points.
      {3,
       1100,
       {{200, 50}, {210, 50}, {220, 50}, {230, 50}, {240, 50}, {250, 50}, {260, 50}, {270, 50}, {700, 50}},
       {{230, {121, 125, "230"}}, {270, {161, 125, "270"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.step << " Hz");
    AnalysisState s = spectrum(c.step, c.n);
    for (const Strong& p : c.points) s.work[p.point] = p.value;
    const SpectrumGeometry g = spectrumGeometry(s);
    std::vector<std::pair<int, PlotText>> got;
    for (const SpectrumBar& b : g.bars)
      if (b.label) got.emplace_back(b.point, *b.label);
    EXPECT_EQ(got, c.labels);
  }
}

TEST(SpectrumGeometry, IntervalTextsAndReadingsOfStrongFrequencies) {
  AnalysisState s = spectrum(7.5, 450);
  s.work[39] = 90;    // below 300 Hz: not drawn, not read
  s.work[45] = 25.5;  // rounds to 26, above 25
  s.work[300] = 60;
  s.work[301] = 25.4;
  SpectrumGeometry g = spectrumGeometry(s);
  EXPECT_EQ(g.title, (PlotText{2, 2, "The ten_boad_specrum (1 pixel - 10 Hz)"}));
  EXPECT_EQ(g.smallInterval, (PlotText{2, 280, "One small frequency interval =  7.500Hz"}));
  EXPECT_EQ(g.subchannelInterval, (PlotText{2, 300, "One frequency interval between subchannels = 75.000Hz"}));
  EXPECT_EQ(g.strongHeading, (PlotText{2, 320, "Frequencies of samples, whose value > 0.25 are:"}));
  EXPECT_EQ(g.firstStrong, (PlotText{50, 340, "the first -   337.500Hz,"}));
  EXPECT_EQ(g.lastStrong, (PlotText{50, 360, "the last -  2250.000Hz,"}));
  const std::vector<PlotText> closing{
      {50, 390, "You may to renew long spectrum "},
      {50, 410, "You may to view in detail any spectrum interval. For this"},
      {50, 420, "please remember the number of any samples inside selected interval"},
      {50, 440, "              for continue or renewing press ENTER"},
  };
  EXPECT_EQ(g.closing, closing);

  // Nothing rounds above 25 from 300 Hz on: no readings, the heading stays.
  s.work[45] = 25.4;
  s.work[300] = 24.5;
  g = spectrumGeometry(s);
  EXPECT_FALSE(g.firstStrong.has_value());
  EXPECT_FALSE(g.lastStrong.has_value());
  EXPECT_EQ(g.strongHeading.text, "Frequencies of samples, whose value > 0.25 are:");
}

TEST(SpectrumGeometry, DegenerateStepOrCountReadsOnlyWork) {
  constexpr Real kNan = std::numeric_limits<Real>::quiet_NaN();
  constexpr Real kInf = std::numeric_limits<Real>::infinity();
  struct Case {
    Real step;  // Hz
    int n;
    bool hasFirstPoint;
    int bars, firstBar;
  };
  const Case cases[] = {
      {0, 450, false, 0, 0},
      {-7.5, 450, false, 0, 0},
      {kNan, 450, false, 0, 0},
      {kInf, 450, false, 0, 0},
      {1e-300, 450, true, 0, 0},  // the 300 Hz point lies beyond any count
      {7.5, 0, true, 0, 0},
      {7.5, -3, true, 0, 0},
      {7.5, 5000, true, 2200 - 39, 40},  // only the points work
                                         // holds
      {1000, 10, true, 10, 1},           // 300 Hz rounds to point 0: reading starts at 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.step << " Hz, N=" << c.n);
    const SpectrumGeometry g = spectrumGeometry(spectrum(c.step, c.n));
    EXPECT_EQ(g.firstPoint.has_value(), c.hasFirstPoint);
    ASSERT_EQ(static_cast<int>(g.bars.size()), c.bars);
    if (c.bars > 0) {
      EXPECT_EQ(g.bars.front().point, c.firstBar);
      EXPECT_LE(g.bars.back().point, 2200);
    }
  }
  // Point 0 would sit in column 2: point 1 is in column 4.
  EXPECT_EQ(spectrumGeometry(spectrum(1000, 10)).bars.front().x, 4);
}

TEST(SpectrumDetailGeometry, TwentyOnePointsAroundTheChosenOneWithinTheSpectrum) {
  struct Case {
    int chosen, n;
    long long lo, hi;
    int bars;
  };
  const Case cases[] = {
      {1, 450, 1, 11, 11}, {450, 450, 440, 450, 11},     {100, 450, 90, 110, 21},
      {0, 450, 1, 10, 10}, {470, 450, 460, 450, 0},      {-50, 450, 1, -40, 0},
      {5, 0, 1, 0, 0},     {2195, 3000, 2185, 2205, 16},  // work ends at 2200
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "c=" << c.chosen << ", N=" << c.n);
    AnalysisState s = spectrum(7.5, c.n);
    s.channelNumber = c.chosen;
    const SpectrumDetailGeometry g = spectrumDetailGeometry(s);
    EXPECT_EQ(g.firstPoint, c.lo);
    EXPECT_EQ(g.lastPoint, c.hi);
    ASSERT_EQ(static_cast<int>(g.bars.size()), c.bars);
    for (std::size_t i = 0; i < g.bars.size(); ++i) {
      EXPECT_EQ(g.bars[i].point, c.lo + static_cast<long long>(i));
      EXPECT_EQ(g.bars[i].x, 60 + 20 * static_cast<int>(i));
      EXPECT_TRUE(g.bars[i].label.has_value());
    }
  }
}

TEST(SpectrumDetailGeometry, TitleHeightsAndLabels) {
  AnalysisState s = spectrum(7.5, 450);
  s.channelNumber = 100;
  s.work[99] = 100;
  s.work[100] = 12.5;
  const SpectrumDetailGeometry g = spectrumDetailGeometry(s);
  EXPECT_EQ(g.title, (PlotText{2, 2, "The ten_boad_specrum - fragment near   100 sample"}));
  EXPECT_EQ(g.baseline.size(), 501u);
  EXPECT_EQ(g.baseline.front(), (PlotPixel{50, 200, 2, false, 0}));
  EXPECT_EQ(g.baseline.back(), (PlotPixel{550, 200, 2, false, 0}));
  // Every bar is labelled, weak ones too.
  EXPECT_EQ(g.bars[0], (SpectrumBar{90, 60, 200, 190, PlotText{46, 205, " 90"}}));
  EXPECT_EQ(g.bars[9], (SpectrumBar{99, 240, 200, 100, PlotText{226, 205, " 99"}}));
  EXPECT_EQ(g.bars[10], (SpectrumBar{100, 260, 200, 188, PlotText{250, 205, "100"}}));
  EXPECT_EQ(g.closing, (PlotText{360, 410, "for exit press ENTER"}));
}

class SpectrumDisplay : public testing::Test {
 protected:
  SpectrumDisplay() {
    // The ACF plot has initialised the surface before any spectrum is shown.
    int driver = kVgaDriver, mode = kVgaHighMode;
    d.graphics.InitGraph(driver, mode, " ");
    d.graphics.PutPixel(630, 470, 15);  // left over from an earlier display
    d.keys.type("12\rX");               // keys before ENTER go with the line
  }

  bool hasLabel(int x, int y, const std::string& text) const {
    const auto& labels = d.graphics.labels();
    return std::any_of(labels.begin(), labels.end(),
                       [&](const TextLabel& l) { return l.x == x && l.y == y && l.text == text; });
  }

  void expectTextConsole() {
    const Framebuffer& fb = d.graphics.framebuffer();
    EXPECT_EQ(fb.at(630, 470), 0);
    EXPECT_FALSE(d.graphics.active());
    EXPECT_EQ(d.keyboard.readKey(), 'X');
    EXPECT_EQ(d.console.screen().foreground(), Colour::Yellow);
    EXPECT_EQ(d.console.screen().background(), Colour::Blue);
  }

  test::ScriptedDialogue d;
};

TEST_F(SpectrumDisplay, DrawsBarsOnTheBaselinesAndTheTexts) {
  *d.state = spectrum(7.5, 450);
  d.state->work[40] = 100;
  d.state->work[400] = 100;
  for (const int k : {50, 60, 70, 80}) d.state->work[k] = 50;
  showSpectrum(d.analyser);

  const Framebuffer& fb = d.graphics.framebuffer();
  // Point 40: a white line from the baseline at 120 up to 20, in column 2.
  for (int y = 20; y <= 120; ++y) ASSERT_EQ(fb.at(2, y), 15) << y;
  EXPECT_EQ(fb.at(2, 19), 0);
  EXPECT_EQ(fb.at(2, 121), 0);
  // Point 400 in the second row, column 142, from 240 up to 140.
  EXPECT_EQ(fb.at(142, 240), 15);
  EXPECT_EQ(fb.at(142, 140), 15);
  EXPECT_EQ(fb.at(142, 139), 0);
  // The green baseline shows between the bars, which cover its pixels.
  EXPECT_EQ(fb.at(5, 120), 2);
  EXPECT_EQ(fb.at(600, 120), 2);
  EXPECT_EQ(fb.at(598, 120), 15);
  EXPECT_EQ(fb.at(3, 120), 0);
  EXPECT_EQ(fb.at(601, 120), 0);
  EXPECT_EQ(fb.at(301, 240), 0);  // no second baseline for 450 points

  EXPECT_TRUE(hasLabel(2, 2, "The ten_boad_specrum (1 pixel - 10 Hz)"));
  // Strong points 40, 50, 60, 70, 80, 400: every second one is labelled.
  EXPECT_TRUE(hasLabel(8, 125, " 50"));
  EXPECT_TRUE(hasLabel(48, 125, " 70"));
  EXPECT_TRUE(hasLabel(132, 245, "400"));
  EXPECT_TRUE(hasLabel(2, 280, "One small frequency interval =  7.500Hz"));
  EXPECT_TRUE(hasLabel(50, 340, "the first -   300.000Hz,"));
  EXPECT_TRUE(hasLabel(50, 360, "the last -  3000.000Hz,"));
  EXPECT_TRUE(hasLabel(50, 440, "              for continue or renewing press ENTER"));
  expectTextConsole();
}

TEST_F(SpectrumDisplay, SecondRowIsCutAtTheRightEdgeOfTheScreen) {
  // 900 points at pitch 2: the second row runs on to column 1142. What lies
  // beyond column 639 is not drawn, and nothing of it reappears on the
  // left of the screen.
  *d.state = spectrum(7.5, 900);
  for (int k = 1; k <= 900; ++k) d.state->work[k] = 100;
  showSpectrum(d.analyser);
  const Framebuffer& fb = d.graphics.framebuffer();
  EXPECT_EQ(fb.at(638, 140), 15);  // point 648, the last one on the screen
  for (int y = 133; y < 280; ++y)
    for (int x = 0; x < 10; ++x) ASSERT_EQ(fb.at(x, y), 0) << x << "," << y;
  expectTextConsole();
}

TEST_F(SpectrumDisplay, LongSpectrumHasBothBaselines) {
  *d.state = spectrum(3, 1100);
  showSpectrum(d.analyser);
  const Framebuffer& fb = d.graphics.framebuffer();
  EXPECT_EQ(fb.at(10, 240), 2);
  EXPECT_EQ(fb.at(9, 240), 0);
  EXPECT_EQ(fb.at(421, 230), 15);  // point 1100
  EXPECT_EQ(fb.at(422, 240), 2);
  EXPECT_EQ(fb.at(600, 240), 2);
  expectTextConsole();
}

TEST_F(SpectrumDisplay, DetailViewAroundTheFirstPoint) {
  *d.state = spectrum(7.5, 450);
  d.state->channelNumber = 1;
  d.state->work[1] = 100;
  showSpectrumDetail(d.analyser);

  const Framebuffer& fb = d.graphics.framebuffer();
  EXPECT_EQ(fb.at(60, 100), 15);
  EXPECT_EQ(fb.at(60, 99), 0);
  EXPECT_EQ(fb.at(260, 190), 15);  // point 11, the last one
  EXPECT_EQ(fb.at(280, 190), 0);
  EXPECT_EQ(fb.at(50, 200), 2);
  EXPECT_EQ(fb.at(550, 200), 2);
  EXPECT_EQ(fb.at(551, 200), 0);
  EXPECT_TRUE(hasLabel(2, 2, "The ten_boad_specrum - fragment near     1 sample"));
  EXPECT_TRUE(hasLabel(46, 205, "  1"));
  EXPECT_TRUE(hasLabel(246, 205, " 11"));
  EXPECT_TRUE(hasLabel(360, 410, "for exit press ENTER"));
  expectTextConsole();
}

}  // namespace
}  // namespace ofdm
