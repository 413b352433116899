// The manipulation diagram: one pixel per diagram point around a red centre,
// with the channel in the title, shown until the operator presses ENTER.
// Geometry is pure (state in, pixels and texts out); the display draws it.
#pragma once

namespace ofdm {

struct Analyser;

// Writes plotX and plotY; leaves the console in 80 by 25 text, yellow on blue.
void drawManipulationDiagram(Analyser& a);

}  // namespace ofdm
