// The context every stage runs in: the analysis state, the console, the
// graphics surface and the listing file of the run.
#pragma once

#include "app/analysis_state.h"
#include "display/console.h"
#include "display/graphics_surface.h"
#include "input/listing_file.h"

namespace ofdm {

struct Analyser {
  AnalysisState& state;
  Console& console;
  GraphicsSurface& graphics;
  ListingFile& listing;
};

}  // namespace ofdm
