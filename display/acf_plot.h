// The ACF shape display: the whole ACF (or two fragments of it for long
// lags), the grade and extremum line, and an enlarged fragment around the
// extremum, shown until the operator presses ENTER.
// Geometry is pure (state in, pixels and texts out); plotAcf only draws it.
#pragma once

#include <string>
#include <vector>

#include "stage/analyser.h"
#include "core/analysis_state.h"
#include "display/plot_support.h"

namespace ofdm {

// Pixels and texts are viewport-relative (the viewport starts at screen
// pixel 30, 30).

// Everything the display draws, in drawing order (the frame first, then
// the members from top to bottom).
struct AcfPlotGeometry {
  int acfLength = 0;  // points of the total view after its cuts
  bool twoFragments = false;
  PlotText title;
  std::vector<PlotPixel> upperAxis;
  std::vector<PlotPixel> upperCurve;
  PlotText resultLine;
  PlotText lowerTitle;
  PlotText lowerSubtitle;
  std::vector<PlotPixel> lowerAxis;
  std::vector<PlotPixel> lowerCurve;
  PlotText closing;
};

// Reads work, acfExtremum, acfExtremumIndex, acfGrade and samplingFrequency.
// Any extremum index is accepted: the drawn entries are kept within 1..2200.
AcfPlotGeometry acfPlotGeometry(const AnalysisState& state);

// The display. Writes graphDriver, graphMode, graphError, acfLength and
// plotX/plotY; leaves the console in 80 by 25 text, yellow on blue.
// Throws GraphicsInitError when the surface cannot be initialised.
void plotAcf(Analyser& a);

}  // namespace ofdm
