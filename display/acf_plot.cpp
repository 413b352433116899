// The ACF shape display: computes the picture from the state (pure), then
// draws it on the graphics surface, pausing after the points that grow
// visibly, and waits for ENTER. No analysis here: the ACF, its extremum and
// its grade come from the timing stages.
#include "display/acf_plot.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "core/number_format.h"
#include "display/colour.h"

namespace ofdm {
namespace {

constexpr std::string_view kDriverPath = " ";

// Viewport and frame, pixels. Everything below is relative to the
// viewport's top-left corner.
constexpr int kViewLeft = 30;
constexpr int kViewTop = 30;
constexpr int kViewRight = 610;
constexpr int kViewBottom = 450;
constexpr int kFrameRight = 580;
constexpr int kFrameBottom = 420;

constexpr Ext kAcfSpan = 0.0396L;  // s: lags covered by the ACF
// Extremum indices below this are drawn as one total view, from it on as
// two fragments (the total would not fit the width).
constexpr int kTwoFragmentsFrom = 400;
constexpr long long kTotalViewMaxPoints = 500;

constexpr int kAxisFirstColumn = 50;  // pixels
constexpr int kAxisLastColumn = 550;  // pixels
constexpr int kUpperAxisRow = 120;    // pixels: height of ACF value 0
constexpr int kLowerAxisRow = 330;    // pixels
constexpr Ext kCurveScale = 100;      // pixels per unit of the normalised ACF

constexpr int kTotalViewColumn = 50;        // column of index 0, one pixel per index
constexpr int kFirstFragmentPoints = 100;   // indices 1..100
constexpr int kFirstFragmentColumn = 50;    // column of index 0, two pixels per index
constexpr int kFragmentHalfWidth = 50;      // indices either side of the extremum
constexpr int kSecondFragmentColumn = 300;  // column of the fragment's first index
constexpr int kFragmentStep = 2;            // pixels per index in the upper fragments
constexpr int kLowerColumn = 50;            // column of the exact fragment's first index
constexpr int kLowerStep = 4;               // pixels per index in the exact fragment

constexpr int kPointPause = 5000;  // console delay units after a growing point

const PlotText kTotalTitle{2, 3, "The total auto-correlation function (ACF) shape"};
const PlotText kFragmentsTitle{2, 3, "Two fragments of auto-correlation function (ACF) shape"};
constexpr int kResultX = 5, kResultY = 220;
const PlotText kLowerTitle{2, 260, "The ACF exact fragment"};
const PlotText kLowerSubtitle{2, 280, "with typical shape"};
const PlotText kClosing{350, 400, "for continue press ENTER"};

// Height of an ACF value above an axis row. The result is a signed 16-bit
// integer, so an absurd value wraps instead of being undefined; the
// surface clips whatever lies outside the viewport.
int curveHeight(int axisRow, Real value) {
  const long long h = roundHalfEven(static_cast<Ext>(axisRow) - kCurveScale * static_cast<Ext>(value));
  return static_cast<std::int16_t>(h);
}

std::vector<PlotPixel> axis(int row) {
  std::vector<PlotPixel> out;
  for (int x = kAxisFirstColumn; x <= kAxisLastColumn; ++x)
    out.push_back({x, row, paletteIndex(Colour::Green), false, 0});
  return out;
}

// Appends the points of work[first..last] at column offset + step * (k - origin).
// The range is cut to the entries of work, so a degenerate extremum index
// draws fewer points instead of reading outside the buffer.
void addCurve(std::vector<PlotPixel>& out, const AnalysisState& s, long long first, long long last, long long origin,
              int offset, int step, int axisRow, bool pause) {
  first = std::max<long long>(first, 1);
  last = std::min<long long>(last, kWorkSize);
  for (long long k = first; k <= last; ++k) {
    const int index = static_cast<int>(k);
    const int column = static_cast<int>(offset + step * (k - origin));
    out.push_back({column, curveHeight(axisRow, s.work[index]), paletteIndex(Colour::White), pause, index});
  }
}

void drawPixels(Analyser& a, const std::vector<PlotPixel>& pixels) {
  for (const PlotPixel& p : pixels) {
    a.state.plotX = p.x;
    a.state.plotY = p.y;
    a.graphics.PutPixel(p.x, p.y, p.colour);
    if (p.pause) a.console.pause(kPointPause);
  }
}

}  // namespace

AcfPlotGeometry acfPlotGeometry(const AnalysisState& s) {
  AcfPlotGeometry g;
  // Wide arithmetic: any int index, however absurd, stays well defined.
  const long long x = s.acfExtremumIndex;
  g.twoFragments = x >= kTwoFragmentsFrom;

  long long length = roundHalfEven(static_cast<Ext>(s.samplingFrequency) * kAcfSpan);
  if (!g.twoFragments && length > kTotalViewMaxPoints) length = kTotalViewMaxPoints;
  if (length > kWorkSize) length = kWorkSize;
  // A negative count (no real recording gives one) draws nothing, like any
  // count below 1.
  if (length < 0) length = 0;
  g.acfLength = static_cast<int>(length);

  g.title = g.twoFragments ? kFragmentsTitle : kTotalTitle;
  g.upperAxis = axis(kUpperAxisRow);
  if (!g.twoFragments) {
    addCurve(g.upperCurve, s, 1, length, 0, kTotalViewColumn, 1, kUpperAxisRow, true);
  } else {
    addCurve(g.upperCurve, s, 1, kFirstFragmentPoints, 0, kFirstFragmentColumn, kFragmentStep, kUpperAxisRow, true);
    // The start is not raised to 1 here: the two-fragment view only exists
    // for indices from 400 on. addCurve still keeps the entries in range.
    const long long a = x - kFragmentHalfWidth;
    addCurve(g.upperCurve, s, a, x + kFragmentHalfWidth, a, kSecondFragmentColumn, kFragmentStep, kUpperAxisRow, false);
  }

  g.resultLine = {kResultX, kResultY,
                  "The mark of ACF searching = \"" + s.acfGrade + "\". Extremum =" +
                      formatFixed(static_cast<Ext>(s.acfExtremum), 5, 2) + ", abscissa=" + formatInt(x - 1, 3)};

  g.lowerTitle = kLowerTitle;
  g.lowerSubtitle = kLowerSubtitle;
  g.lowerAxis = axis(kLowerAxisRow);
  const long long a = std::max<long long>(x - kFragmentHalfWidth, 1);
  addCurve(g.lowerCurve, s, a, x + kFragmentHalfWidth, a, kLowerColumn, kLowerStep, kLowerAxisRow, true);

  g.closing = kClosing;
  return g;
}

void plotAcf(Analyser& a) {
  AnalysisState& s = a.state;
  GraphicsSurface& g = a.graphics;

  a.console.clearScreen();
  s.graphDriver = kVgaDriver;
  s.graphMode = kVgaHighMode;
  g.InitGraph(s.graphDriver, s.graphMode, kDriverPath);
  s.graphError = g.GraphResult();
  if (s.graphError != 0) {
    a.console.write("init error ");
    a.console.writeInt(s.graphError, 0);
    a.console.writeLine();
    a.console.flush();
    throw GraphicsInitError{s.graphError};
  }

  const AcfPlotGeometry geo = acfPlotGeometry(s);
  s.acfLength = geo.acfLength;

  g.SetBkColor(paletteIndex(Colour::Blue));
  g.SetViewPort(kViewLeft, kViewTop, kViewRight, kViewBottom, true);
  g.ClearViewPort();
  g.Rectangle(0, 0, kFrameRight, kFrameBottom);
  drawText(g, geo.title);
  drawPixels(a, geo.upperAxis);
  drawPixels(a, geo.upperCurve);
  drawText(g, geo.resultLine);
  drawText(g, geo.lowerTitle);
  drawText(g, geo.lowerSubtitle);
  drawPixels(a, geo.lowerAxis);
  drawPixels(a, geo.lowerCurve);
  drawText(g, geo.closing);

  finishDisplay(a);
}

}  // namespace ofdm
