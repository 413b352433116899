// The spectrum display and its detail view: bars of the long-spectrum
// magnitudes (0 to 100, one pixel per unit) standing on green baselines,
// point numbers below them, and the frequency readings. Pure geometry first,
// then a short drawing loop; nothing of the signal is computed here.
#include "display/spectrum_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "stage/analyser.h"
#include "core/number_format.h"
#include "display/colour.h"
#include "subcarrier/long_spectrum_kernel.h"

namespace ofdm {
namespace {

// --- spectrum display ---
constexpr Ext kLowestFrequency = 300;  // Hz: points below it are not drawn
constexpr int kFirstRowBase = 120;     // pixels: baseline row of the first row of bars
constexpr int kSecondRowBase = 240;    // pixels
constexpr int kFirstBaselineFrom = 5;  // pixels: first column of the first baseline
constexpr int kSecondBaselineFrom = 10;
constexpr int kBaselineTo = 600;  // pixels: last column of both baselines
// Above this many points the second row is long enough to get its own
// baseline; below it the few bars there stand without one.
constexpr int kSecondBaselineAbove = 500;  // points
// Above this many points the bars stand one pixel apart, so that more of
// them fit the two rows.
constexpr int kDensePitchAbove = 900;  // points
constexpr int kWidePitch = 2;          // pixels per point
constexpr int kDensePitch = 1;
// A label is 24 pixels wide: only every few strong bars can have one.
constexpr int kWideLabelStep = 2;  // strong points per label
constexpr int kDenseLabelStep = 4;
constexpr int kRowEnd = 600;              // pixels: bars from this column on go to the second row
constexpr int kSecondRowShift = 580;      // pixels: the second row starts again at column 20
constexpr int kLabelDrop = 5;             // pixels from the baseline down to the label's top

const PlotText kTitle{2, 2, "The ten_boad_specrum (1 pixel - 10 Hz)"};
constexpr int kTextX = 2;  // pixels: column of the interval texts
constexpr int kSmallIntervalY = 280, kSubchannelIntervalY = 300, kStrongHeadingY = 320;  // pixels
constexpr int kReadingX = 50, kFirstStrongY = 340, kLastStrongY = 360;                   // pixels
constexpr int kIntervalWidth = 7, kIntervalDecimals = 3;                                 // characters, digits
constexpr int kReadingWidth = 9, kReadingDecimals = 3;
const PlotText kClosing[] = {
    {50, 390, "You may to renew long spectrum "},
    {50, 410, "You may to view in detail any spectrum interval. For this"},
    {50, 420, "please remember the number of any samples inside selected interval"},
    {50, 440, "              for continue or renewing press ENTER"},
};

// --- detail view ---
constexpr long long kDetailHalfWidth = 10;                        // points either side of the chosen one
constexpr int kDetailBase = 200;                                  // pixels: baseline row
constexpr int kDetailBaselineFrom = 50, kDetailBaselineTo = 550;  // pixels
constexpr int kDetailFirstX = 60;                                 // pixels: column of the first bar
constexpr int kDetailStep = 20;                                   // pixels per point
constexpr int kDetailTitleX = 2, kDetailTitleY = 2;               // pixels
constexpr int kChosenPointWidth = 5;                              // characters
const PlotText kDetailClosing{360, 410, "for exit press ENTER"};

// --- both ---
constexpr int kPointWidth = 3;  // characters of a point label
// Labels are centred under their bar by eye: two-digit numbers start further
// left, since their first character is a blank.
constexpr int kThreeDigitPoint = 100;
constexpr int kTwoDigitLabelShift = 14;  // pixels left of the bar
constexpr int kThreeDigitLabelShift = 10;

// Top of a bar: the magnitude rounded half to even, one pixel per unit above
// the baseline. Signed 16-bit like every coordinate the surface's callers
// pass; magnitudes of 0 to 100 never come near its ends.
int barTop(int base, Real value) { return static_cast<std::int16_t>(base - spectrumBarHeight(value)); }

PlotText pointLabel(long long k, int x, int base) {
  const int shift = k < kThreeDigitPoint ? kTwoDigitLabelShift : kThreeDigitLabelShift;
  return {x - shift, base + kLabelDrop, formatInt(k, kPointWidth)};
}

std::vector<PlotPixel> baseline(int from, int to, int row) {
  std::vector<PlotPixel> out;
  for (int x = from; x <= to; ++x) out.push_back({x, row, paletteIndex(Colour::Green), false, 0});
  return out;
}

// Last point that may be read: N, but never beyond work.
long long lastReadable(int n) { return std::min<long long>(n, kWorkSize); }

void drawBars(GraphicsSurface& g, const std::vector<SpectrumBar>& bars) {
  for (const SpectrumBar& b : bars) {
    g.Line(b.x, b.base, b.x, b.top);
    if (b.label) {
      drawText(g, *b.label);
      g.MoveTo(b.x, b.base);
    }
  }
}

void drawBaseline(GraphicsSurface& g, const std::vector<PlotPixel>& pixels) {
  for (const PlotPixel& p : pixels) g.PutPixel(p.x, p.y, p.colour);
}

}  // namespace

SpectrumGeometry spectrumGeometry(const AnalysisState& s) {
  SpectrumGeometry g;
  const int n = s.spectrumSampleCount;
  const Ext delta = s.smallFrequencyInterval;  // Hz

  g.title = kTitle;
  g.baselines = baseline(kFirstBaselineFrom, kBaselineTo, kFirstRowBase);
  if (n > kSecondBaselineAbove) {
    const auto second = baseline(kSecondBaselineFrom, kBaselineTo, kSecondRowBase);
    g.baselines.insert(g.baselines.end(), second.begin(), second.end());
  }
  g.pitch = n > kDensePitchAbove ? kDensePitch : kWidePitch;
  g.labelStep = g.pitch == kWidePitch ? kWideLabelStep : kDenseLabelStep;

  // A step of 0, below 0 or not a number has no point of 300 Hz: nothing is
  // drawn from work then. A tiny positive step puts it beyond any N (the
  // rounding saturates), which draws nothing as well.
  if (std::isfinite(delta) && delta > 0) g.firstPoint = roundHalfEven(kLowestFrequency / delta);

  // Points from the first one on; a step above 600 Hz would put it at 0,
  // which is not an entry of work, so reading starts at 1 while the columns
  // still count from the first point.
  const long long last = lastReadable(n);
  const long long from = g.firstPoint ? std::max<long long>(*g.firstPoint, 1) : last + 1;
  long long strong = 0;
  for (long long k = from; k <= last; ++k) {
    const Real v = s.work[static_cast<int>(k)];
    // k - i0 + 1 is at most 2201 here, since i0 >= 0.
    const int x = static_cast<int>((k - *g.firstPoint + 1) * g.pitch);
    SpectrumBar bar;
    bar.point = static_cast<int>(k);
    if (x < kRowEnd) {
      bar.base = kFirstRowBase;
      bar.x = x;
    } else {
      bar.base = kSecondRowBase;
      bar.x = x - kSecondRowShift;
    }
    bar.top = barTop(bar.base, v);
    // The unrounded value decides; the first strong point is never labelled.
    if (static_cast<Ext>(v) > kSpectrumLabelledValue && ++strong % g.labelStep == 0) bar.label = pointLabel(k, bar.x, bar.base);
    g.bars.push_back(bar);
  }

  g.smallInterval = {kTextX, kSmallIntervalY,
                     "One small frequency interval =" + formatFixed(delta, kIntervalWidth, kIntervalDecimals) + "Hz"};
  g.subchannelInterval = {kTextX, kSubchannelIntervalY,
                          "One frequency interval between subchannels =" +
                              formatFixed(delta * kSpectrumPointsPerSpacing, kIntervalWidth, kIntervalDecimals) + "Hz"};
  g.strongHeading = {kTextX, kStrongHeadingY, "Frequencies of samples, whose value > 0.25 are:"};

  // The readings look at the rounded values, unlike the labels.
  const auto reading = [&](long long k) { return formatFixed(delta * k, kReadingWidth, kReadingDecimals) + "Hz,"; };
  const auto passes = [&](long long k) { return spectrumBarHeight(s.work[static_cast<int>(k)]) > kSpectrumReadingHeight; };
  for (long long k = from; k <= last; ++k) {
    if (passes(k)) {
      g.firstStrong = PlotText{kReadingX, kFirstStrongY, "the first - " + reading(k)};
      g.firstStrongPoint = k;
      break;
    }
  }
  for (long long k = last; k >= from; --k) {
    if (passes(k)) {
      g.lastStrong = PlotText{kReadingX, kLastStrongY, "the last - " + reading(k)};
      g.lastStrongPoint = k;
      break;
    }
  }

  g.closing.assign(std::begin(kClosing), std::end(kClosing));
  return g;
}

SpectrumDetailGeometry spectrumDetailGeometry(const AnalysisState& s) {
  SpectrumDetailGeometry g;
  const long long c = s.channelNumber;
  g.firstPoint = std::max<long long>(c - kDetailHalfWidth, 1);
  g.lastPoint = std::min<long long>(c + kDetailHalfWidth, s.spectrumSampleCount);

  g.title = {kDetailTitleX, kDetailTitleY,
             "The ten_boad_specrum - fragment near " + formatInt(c, kChosenPointWidth) + " sample"};
  g.baseline = baseline(kDetailBaselineFrom, kDetailBaselineTo, kDetailBase);

  // At most 21 points, all inside work.
  const long long last = std::min(g.lastPoint, lastReadable(s.spectrumSampleCount));
  for (long long k = g.firstPoint; k <= last; ++k) {
    SpectrumBar bar;
    bar.point = static_cast<int>(k);
    bar.x = static_cast<int>((k - g.firstPoint) * kDetailStep + kDetailFirstX);
    bar.base = kDetailBase;
    bar.top = barTop(kDetailBase, s.work[bar.point]);
    bar.label = pointLabel(k, bar.x, bar.base);
    g.bars.push_back(bar);
  }

  g.closing = kDetailClosing;
  return g;
}

void showSpectrum(Analyser& a) {
  GraphicsSurface& g = a.graphics;
  const SpectrumGeometry geo = spectrumGeometry(a.state);

  g.SetGraphMode(g.GetGraphMode());
  drawText(g, geo.title);
  drawBaseline(g, geo.baselines);
  drawBars(g, geo.bars);
  drawText(g, geo.smallInterval);
  drawText(g, geo.subchannelInterval);
  drawText(g, geo.strongHeading);
  if (geo.firstStrong) drawText(g, *geo.firstStrong);
  if (geo.lastStrong) drawText(g, *geo.lastStrong);
  for (const PlotText& t : geo.closing) drawText(g, t);
  finishDisplay(a);
}

void showSpectrumDetail(Analyser& a) {
  GraphicsSurface& g = a.graphics;
  const SpectrumDetailGeometry geo = spectrumDetailGeometry(a.state);

  g.SetGraphMode(g.GetGraphMode());
  drawText(g, geo.title);
  drawBaseline(g, geo.baseline);
  drawBars(g, geo.bars);
  drawText(g, geo.closing);
  finishDisplay(a);
}

}  // namespace ofdm
