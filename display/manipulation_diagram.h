// The manipulation diagram: one pixel per diagram point around a red centre,
// with the channel in the title, shown until the operator presses ENTER.
// Geometry is pure (state in, pixels and texts out); the display draws it.
// No analysis here: the points come from the demodulation.
#pragma once

#include <vector>

#include "core/analysis_state.h"
#include "display/plot_support.h"

namespace ofdm {

struct Analyser;

// Everything the diagram draws, in drawing order, in screen pixels.
struct ManipulationDiagramGeometry {
  PlotText title;
  PlotPixel centre;               // red, at the diagram origin
  std::vector<PlotPixel> points;  // index: the point number s
  PlotText prompt;
};

// Reads channelNumber, symbolCount (N) and the points in work (real part of
// point s in entry s, imaginary part in entry N + s). Points 1..N - 1 are
// drawn; point N is not (in DPSK mode it repeats point N - 1). Points whose
// imaginary part would lie beyond work are left out, so any N is safe.
ManipulationDiagramGeometry manipulationDiagramGeometry(const AnalysisState& state);

// Writes plotX and plotY; leaves the console in 80 by 25 text, yellow on blue.
void drawManipulationDiagram(Analyser& a);

}  // namespace ofdm
