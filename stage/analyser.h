// The context every stage runs in: the analysis state, the console, the
// graphics surface and the work files of the run.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/analysis_state.h"
#include "display/console.h"
#include "display/graphics_surface.h"
#include "input/work_file.h"

namespace ofdm {

struct Analyser {
  Analyser(AnalysisState& s, Console& c, GraphicsSurface& g, WorkFile& l)
      : state(s), console(c), graphics(g), listing(l) {}

  AnalysisState& state;
  Console& console;
  GraphicsSurface& graphics;
  WorkFile& listing;  // Memory.txt
  // The resampler's work file; null where the dialogue never resamples
  // (the stage then makes its own).
  WorkFile* tempo = nullptr;
  // Take the recording as recorded: no decimation of a high rate before the
  // samples are taken (the command line's --as-recorded).
  bool asRecorded = false;
  // The loader's line on a decimated recording ("Recorded at 96000 Hz,
  // decimated by 2 ..."), repeated on the first ACF measurement screen so
  // that it stays in view; that screen empties it. Empty: no such line.
  std::string recordingNotice;
  // Called after each stage of the analysis pass with the stage's name, for
  // tools that read what a stage left in work before the next stage
  // overwrites it. Empty in the dialogue.
  std::function<void(std::string_view stage)> afterStage;
};

}  // namespace ofdm
