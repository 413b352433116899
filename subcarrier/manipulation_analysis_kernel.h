// Manipulation analysis: judges a diagram by the spread of its point
// magnitudes and by the gaps between its angle clusters (DPSK), or by the
// share of points between the QAM rings and the gaps of each ring.
// Pure numeric kernel: no console, no files, no analysis state.
#pragma once

#include <span>

#include "core/numbers.h"

namespace ofdm {

struct ManipulationResult {
  bool phaseDiagramGood = false;
  Real diagramScatter = 0;  // DPSK: rms of the magnitudes; QAM: middle-band share 0..1
};

// Angle of (x, y) in whole degrees, 0..360 (both 0 and 360 occur).
int pointAngle(Ext x, Ext y);

// Gap measure of a table of 361 marks with run limit `runLimit`.
int gapTotal(std::span<const Real> table, int runLimit);

// Analyses the N = symbolCount points in work (0-based: real part of point s
// in work[s - 1], imaginary part in work[N + s - 1]). Entries 2N + 1 .. 2200
// are cleared and hold the angle tables afterwards; the points stay.
ManipulationResult analyseManipulationPoints(std::span<Real, kWorkSize> work, int symbolCount, bool dpskMode);

}  // namespace ofdm
