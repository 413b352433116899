// Manipulation analysis: judges a diagram by the spread of its point
// magnitudes and by the gaps between its angle clusters (DPSK), or by the
// share of points between the QAM rings and the gaps of each ring.
// Pure numeric kernel: no console, no files, no analysis state.
#pragma once

#include <span>

#include "core/numbers.h"

namespace ofdm {

inline constexpr int kAngleTableSize = 361;                  // marks for whole degrees 0..360
inline constexpr Ext kAngleDegreesPerRadian = 57.29577951L;  // 180 / pi, as the angle rule rounds it
inline constexpr Ext kMinMagnitudeStart = 1000000.0L;        // start of the smallest magnitude
inline constexpr Ext kDpskMagnitudeRatio = 3.0L;             // largest / smallest magnitude stays below
inline constexpr Ext kQamUpperShare = 0.67L;                 // of the magnitude range: outer ring above
inline constexpr Ext kQamLowerShare = 0.33L;                 // of the magnitude range: inner ring below
inline constexpr Ext kQamMiddleShare = 0.1L;                 // share of points between the rings stays below
inline constexpr int kClusterRunLimit = 25;                  // degrees: DPSK and QAM inner ring
inline constexpr Ext kClusterSpreadLimit = 4.0L;             // degrees per gap: spread above it
inline constexpr int kOuterRunLimit = 6;                     // degrees: QAM outer ring
inline constexpr Ext kOuterSpreadLimit = 5.0L;               // degrees per gap: spread above it

struct ManipulationResult {
  bool phaseDiagramGood = false;
  Real diagramScatter = 0;  // DPSK: rms of the magnitudes; QAM: middle-band share 0..1
};

// Angle of (x, y) in whole degrees, 0..360 (both 0 and 360 occur).
int pointAngle(Ext x, Ext y);

// Gap measure of a table of 361 marks with run limit `runLimit` (degrees):
// the empty runs longer than the limit that end at a mark, summed. A shorter
// run keeps counting across the mark; the run open after 360 is not added.
int gapTotal(std::span<const Real> table, int runLimit);

// Whether a gap total leaves the angles spread: 360 / (total + 1) > limit.
bool gapsSpread(int total, Ext limit);

// Analyses the N = symbolCount points in work (0-based: real part of point s
// in work[s - 1], imaginary part in work[N + s - 1]). Entries 2N + 1 .. 2200
// are cleared and hold the angle tables afterwards; the points stay.
// N below 2 (no mean magnitude) or above 550 (no room for the tables) is
// not good with scatter 0; so is a diagram whose largest magnitude is 0.
ManipulationResult analyseManipulationPoints(std::span<Real, kWorkSize> work, int symbolCount, bool dpskMode);

}  // namespace ofdm
