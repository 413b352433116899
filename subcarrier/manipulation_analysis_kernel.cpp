// Manipulation analysis kernel: angles in whole degrees, the gap measure of
// the angle tables and the DPSK and QAM verdicts. Reads the points in work
// and writes only the tables above them.
// No console, no files, no analysis state.
#include "subcarrier/manipulation_analysis_kernel.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "subcarrier/demodulation_kernel.h"

namespace ofdm {

namespace {

constexpr int kRightAngle = 90;      // degrees
constexpr int kStraightAngle = 180;  // degrees
constexpr int kFullAngle = 360;      // degrees
constexpr Ext kFullAngleReal = 360.0L;

struct MagnitudeBounds {
  Ext maxA = 0;
  Ext minA = kMinMagnitudeStart;
  Ext mean = 0;
};

Ext magnitude(std::span<const Real, kWorkSize> work, int n, int s) {
  const Ext x = work[static_cast<std::size_t>(s - 1)];
  const Ext y = work[static_cast<std::size_t>(n + s - 1)];
  return std::sqrt(x * x + y * y);
}

int angleOf(std::span<const Real, kWorkSize> work, int n, int s) {
  return pointAngle(work[static_cast<std::size_t>(s - 1)], work[static_cast<std::size_t>(n + s - 1)]);
}

// Over points 1..N-1: in DPSK mode point N only repeats point N - 1.
MagnitudeBounds magnitudeBounds(std::span<const Real, kWorkSize> work, int n) {
  MagnitudeBounds b;
  Ext sum = 0;
  for (int s = 1; s <= n - 1; ++s) {
    const Ext a = magnitude(work, n, s);
    if (b.maxA < a) b.maxA = a;
    // A zero magnitude would make every ratio infinite; it is left out of
    // the bound but not of the mean.
    if (a > 0.0L && b.minA > a) b.minA = a;
    sum += a;
  }
  b.mean = sum / (n - 1);
  return b;
}

ManipulationResult judgeDpsk(std::span<Real, kWorkSize> work, int n, const MagnitudeBounds& b) {
  const std::span<Real> table = work.subspan(static_cast<std::size_t>(2 * n), kAngleTableSize);
  Ext squares = 0;
  for (int s = 1; s <= n - 1; ++s) {
    table[static_cast<std::size_t>(angleOf(work, n, s))] = 1;
    const Ext deviation = magnitude(work, n, s) - b.mean;
    squares += deviation * deviation;
  }
  ManipulationResult r;
  r.phaseDiagramGood = b.maxA / b.minA < kDpskMagnitudeRatio;
  // Divided by N although N - 1 points were summed.
  const Ext rms = std::sqrt(squares / n);
  if (gapsSpread(gapTotal(table, kClusterRunLimit), kClusterSpreadLimit)) r.phaseDiagramGood = false;
  r.diagramScatter = static_cast<Real>(rms);
  return r;
}

ManipulationResult judgeQam(std::span<Real, kWorkSize> work, int n, const MagnitudeBounds& b) {
  const Ext range = b.maxA - b.minA;
  const Ext upper = range * kQamUpperShare + b.minA;
  const Ext lower = range * kQamLowerShare + b.minA;
  std::fill(work.begin() + 2 * n, work.end(), Real{0});
  const std::span<Real> outer = work.subspan(static_cast<std::size_t>(2 * n), kAngleTableSize);
  const std::span<Real> inner = work.subspan(static_cast<std::size_t>(2 * n + kAngleTableSize), kAngleTableSize);
  int middle = 0;
  // Point N takes part here, although the bounds come from 1..N-1.
  for (int s = 1; s <= n; ++s) {
    const Ext a = magnitude(work, n, s);
    const auto angle = static_cast<std::size_t>(angleOf(work, n, s));
    if (lower < a && a < upper) ++middle;
    if (a < lower) inner[angle] = 1;
    if (a > upper) outer[angle] = 1;
  }
  const Ext share = static_cast<Ext>(middle) / n;
  ManipulationResult r;
  r.phaseDiagramGood = share < kQamMiddleShare;
  if (gapsSpread(gapTotal(outer, kOuterRunLimit), kOuterSpreadLimit)) r.phaseDiagramGood = false;
  r.diagramScatter = static_cast<Real>(share);
  if (gapsSpread(gapTotal(inner, kClusterRunLimit), kClusterSpreadLimit)) r.phaseDiagramGood = false;
  return r;
}

}  // namespace

int pointAngle(Ext x, Ext y) {
  if (x == 0.0L) return y > 0.0L ? kRightAngle : kFullAngle - kRightAngle;
  const auto a = static_cast<int>(roundHalfEven(std::atan(y / x) * kAngleDegreesPerRadian));
  if (x < 0.0L) return kStraightAngle + a;
  // Just below the positive real axis a rounds to 0 and the angle is 360.
  if (y < 0.0L) return kFullAngle + a;
  return a;
}

int gapTotal(std::span<const Real> table, int runLimit) {
  int run = 0;
  int total = 0;
  const std::size_t size = std::min<std::size_t>(table.size(), kAngleTableSize);
  for (std::size_t i = 0; i < size; ++i) {
    if (table[i] == 0) {
      ++run;
    } else if (run > runLimit) {
      total += run;
      run = 0;
    }
  }
  return total;
}

bool gapsSpread(int total, Ext limit) { return kFullAngleReal / (static_cast<Ext>(total) + 1.0L) > limit; }

ManipulationResult analyseManipulationPoints(std::span<Real, kWorkSize> work, int symbolCount, bool dpskMode) {
  const int n = symbolCount;
  if (n >= 0 && n <= kDiagramMaxSymbols) std::fill(work.begin() + 2 * n, work.end(), Real{0});
  if (n < kDiagramMinSymbols || n > kDiagramMaxSymbols) return {};
  const MagnitudeBounds b = magnitudeBounds(work, n);
  ManipulationResult r = dpskMode ? judgeDpsk(work, n, b) : judgeQam(work, n, b);
  // Every point at the origin (a channel in silence): no diagram at all,
  // although the ratio of the bounds (0 / 1000000) would pass.
  if (b.maxA == 0.0L) r.phaseDiagramGood = false;
  return r;
}

}  // namespace ofdm
