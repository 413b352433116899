// The context every stage runs in: the analysis state, the console, the
// graphics surface and the work files of the run.
#pragma once

#include "core/analysis_state.h"
#include "display/console.h"
#include "display/graphics_surface.h"
#include "input/listing_file.h"

namespace ofdm {

class TempoFile;

struct Analyser {
  AnalysisState& state;
  Console& console;
  GraphicsSurface& graphics;
  ListingFile& listing;
  // The resampler's work file; null where the dialogue never resamples
  // (the stage then makes its own).
  TempoFile* tempo = nullptr;
};

}  // namespace ofdm
