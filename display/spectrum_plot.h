// The spectrum display ("ten_boad" spectrum from 300 Hz up, in one or two
// rows, with its texts) and the detail view around one point. Geometry is
// pure; the displays draw it and wait for ENTER. Nothing is computed about
// the signal here: the magnitudes come from the long spectrum.
#pragma once

#include <optional>
#include <vector>

#include "core/analysis_state.h"
#include "display/plot_support.h"

namespace ofdm {

struct Analyser;

// One vertical bar, drawn as a line from (x, base) up to (x, top), then its
// label if it has one. Screen pixels.
struct SpectrumBar {
  int point = 0;                  // k, the entry of work drawn
  int x = 0;                      // pixels
  int base = 0;                   // pixels: row of the baseline
  int top = 0;                    // pixels: base minus the rounded magnitude
  std::optional<PlotText> label;  // the point number, below the baseline
  bool operator==(const SpectrumBar&) const = default;
};

// Everything the spectrum display draws, in drawing order.
struct SpectrumGeometry {
  PlotText title;
  std::vector<PlotPixel> baselines;  // the first row, then the second when drawn
  int pitch = 0;                     // pixels between bars: 2, or 1 for long spectra
  int labelStep = 0;                 // every labelStep-th strong point is labelled
  // The point of 300 Hz, the first one drawn; none when the frequency step
  // is not a positive finite number.
  std::optional<long long> firstPoint;
  std::vector<SpectrumBar> bars;
  PlotText smallInterval;
  PlotText subchannelInterval;
  PlotText strongHeading;
  std::optional<PlotText> firstStrong;  // only when some rounded value exceeds 25
  std::optional<PlotText> lastStrong;
  std::optional<long long> firstStrongPoint;  // the points those readings name
  std::optional<long long> lastStrongPoint;
  std::vector<PlotText> closing;
};

// Reads work[1..N], spectrumSampleCount (N) and smallFrequencyInterval.
// Points beyond work are never read, whatever N is.
SpectrumGeometry spectrumGeometry(const AnalysisState& state);

// Everything the detail view draws, in drawing order.
struct SpectrumDetailGeometry {
  PlotText title;
  std::vector<PlotPixel> baseline;
  long long firstPoint = 0;       // lo: 10 below the chosen point, at least 1
  long long lastPoint = 0;        // hi: 10 above it, at most N
  std::vector<SpectrumBar> bars;  // every one labelled
  PlotText closing;
};

// Reads work, spectrumSampleCount and channelNumber (the chosen point). A
// point outside 1..N draws the bars of its neighbourhood that exist, if any.
SpectrumDetailGeometry spectrumDetailGeometry(const AnalysisState& state);

// Both leave the console in 80 by 25 text, yellow on blue.
void showSpectrum(Analyser& a);
void showSpectrumDetail(Analyser& a);  // around point channelNumber

}  // namespace ofdm
