// The fast diagram and the error bounds that keep its decisions literal.
//
// Notation: u = 2^-53 and e = 2^-64 are the unit roundoffs of Real and Ext.
// A bound b on a value means |fast - literal| <= b, both computed by the same
// formula, the fast one on inputs within their own bounds of the literal
// inputs. Each formula's roundings happen on both sides, so they are counted
// twice. Every derived bound is doubled at the end of each step (kSafety),
// which also covers the roundings of the bound's own arithmetic.
// No console, no files, no analysis state.
#include "subcarrier/certified_diagram.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "subcarrier/manipulation_analysis_kernel.h"

namespace ofdm {

namespace {

constexpr Ext kRealUnit = 0x1p-53L;
constexpr Ext kExtUnit = 0x1p-64L;
constexpr Ext kSafety = 2;
constexpr Ext kSqrt2Above = 1.4142135623730951L * (1 + 0x1p-50L);  // sqrt(2), rounded up
constexpr Ext kDegreesAbove = 57.3L;                               // 180 / pi, rounded up
constexpr Ext kHalfPiAbove = 1.5708L;                              // pi / 2, rounded up

Real& re(std::span<Real, kWorkSize> work, int s) { return work[static_cast<std::size_t>(s - 1)]; }
Real& im(std::span<Real, kWorkSize> work, int n, int s) { return work[static_cast<std::size_t>(n + s - 1)]; }
Ext re(std::span<const Real, kWorkSize> work, int s) { return work[static_cast<std::size_t>(s - 1)]; }
Ext im(std::span<const Real, kWorkSize> work, int n, int s) { return work[static_cast<std::size_t>(n + s - 1)]; }

Ext magnitudeOf(Ext x, Ext y) { return std::sqrt(x * x + y * y); }

// The largest |component| of points 1..count.
Ext largestComponent(std::span<const Real, kWorkSize> work, int n, int count) {
  Ext a = 0;
  for (int s = 1; s <= count; ++s) a = std::max({a, std::fabs(re(work, s)), std::fabs(im(work, n, s))});
  return a;
}

// A magnitude sqrt(x^2 + y^2) formed in Ext from components within b moves
// by at most sqrt(2) b (the norm is 1-Lipschitz), and rounds four times on
// each side (two squares, the sum, the root: within 3 e of the value).
Ext magnitudeBound(Ext b, Ext magnitude) { return kSqrt2Above * b + 6 * kExtUnit * (magnitude + kSqrt2Above * b); }

// Dividing every point of largest component m by M = fl(m + 1): with P and
// m within b of the loop's, |P| <= m < M,
//   |P / M - P' / M'| <= b / M' + |P| |M - M'| / (M M') <= 2 b' / (M - b'),
// b' = b + 2 e M for the rounding of m + 1 on both sides; the division
// rounds in Ext and the result in Real, each side, on a value below 1.
std::optional<Ext> scaledBound(Ext b, Ext m) {
  const Ext divisor = m + 1;
  const Ext bm = b + 2 * kExtUnit * divisor;
  if (!(divisor > 2 * bm)) return std::nullopt;
  return kSafety * (2 * bm / (divisor - bm) + 2 * (kExtUnit + kRealUnit));
}

// DPSK: p = x_s x_{s-1} + y_s y_{s-1}, q = y_s x_{s-1} - x_s y_{s-1}. With
// every component within b and at most A + b in magnitude, a product moves
// by at most |x| b + |x'| b <= 2 (A + b) b, so p and q by 4 (A + b) b; each
// side rounds two products and the sum in Ext (3 e of at most 2 (A + b)^2)
// and stores the result as Real (u of it).
std::optional<Ext> dpskBound(std::span<Real, kWorkSize> work, int n, Ext b) {
  const Ext a = largestComponent(work, n, n) + b;
  const Ext stepBound = 4 * a * b + 2 * (3 * kExtUnit + kRealUnit) * 2 * a * a;
  Ext m = 0;
  for (int s = 2; s <= n; ++s) {
    const Ext xs = re(work, s);
    const Ext ys = im(work, n, s);
    const Ext xp = re(work, s - 1);
    const Ext yp = im(work, n, s - 1);
    m = std::max({m, std::fabs(xs * xp + ys * yp), std::fabs(ys * xp - xs * yp)});
  }
  dpskPhaseSteps(work, n);
  return scaledBound(stepBound, m);
}

// QAM: the inner points (magnitude below the middle of the largest and the
// smallest, and not 0) give the mean direction (u, v) of their deviation
// from the diagonals, and every point is turned by it.
// - A magnitude moves by ma = magnitudeBound(b); the largest and smallest
//   by as much, their mean by ma plus its roundings. A point whose
//   magnitude lies within both of the middle, or within ma of 0, could be
//   inner on one side only.
// - An inner point's sign of x y must be certain: |x| and |y| above b.
// - Its direction is a unit vector of its folded components, which move by
//   at most sqrt(2) b: a unit vector z / |z| moves by at most 2 |dz| / |z|.
//   Its formula rounds about six times each side on values of at most 1.
// - The mean of `count` such vectors moves by at most the largest of their
//   moves, and each sum rounds by at most e times its partials (count^2).
// - r = |(u, v)| must be certainly above 0; (c, d) = (u, v) / r is a unit
//   vector again: it moves by 2 |d(u, v)| / r and its roundings.
// - The turned components x c + y d move by b (|c| + |d|) <= 1.5 b for the
//   inputs, 2 |z| bcd for the turn, and their roundings.
std::optional<Ext> qamBound(std::span<Real, kWorkSize> work, int n, Ext b) {
  const Ext a = largestComponent(work, n, n) + b;
  Ext maxA = 0;
  Ext minA = kQamMinStart;
  for (int s = 1; s <= n; ++s) {
    const Ext m = magnitudeOf(re(work, s), im(work, n, s));
    maxA = std::max(maxA, m);
    minA = std::min(minA, m);
  }
  const Ext ma = magnitudeBound(b, maxA);
  const Ext threshold = (maxA + minA) / 2.0L;
  const Ext thresholdBound = ma + 4 * kExtUnit * threshold;
  const Ext c45 = std::cos(kQamDiagonal);
  const Ext s45 = std::sin(kQamDiagonal);
  Ext u = 0;
  Ext v = 0;
  Ext directionBound = 0;
  int count = 0;
  for (int s = 1; s <= n; ++s) {
    const Ext x = re(work, s);
    const Ext y = im(work, n, s);
    const Ext m = magnitudeOf(x, y);
    if (!(std::fabs(m - threshold) > ma + thresholdBound) || !(std::fabs(m) > ma)) return std::nullopt;
    if (!(m < threshold)) continue;
    if (!(std::fabs(x) > b) || !(std::fabs(y) > b)) return std::nullopt;
    const Ext sigma = x * y >= 0.0L ? 1.0L : -1.0L;
    u += (std::fabs(x) * c45 + std::fabs(y) * s45) / m;
    v += sigma * (std::fabs(y) * c45 - std::fabs(x) * s45) / m;
    directionBound = std::max(directionBound, 2 * kSqrt2Above * b / m + 12 * kExtUnit);
    ++count;
  }
  // The turn as qamRotation forms it, operation for operation.
  Ext c = 1;
  Ext d = 0;
  Ext turnBound = 0;  // each of c and d; 0 when no turn is made on either side
  if (count > 0) {
    u /= count;
    v /= count;
    const Ext meanBound = directionBound + 2 * kExtUnit * (static_cast<Ext>(count) + 2);
    const Ext r = magnitudeOf(u, v);
    const Ext rBound = magnitudeBound(meanBound, r);
    if (!(r > rBound)) return std::nullopt;
    c = u / r;
    d = v / r;
    turnBound = 2 * kSqrt2Above * meanBound / r + 8 * kExtUnit;
  }
  // The largest turned component, which qamRotation divides by.
  Ext m = 0;
  for (int s = 1; s <= n; ++s) {
    const Ext x = re(work, s);
    const Ext y = im(work, n, s);
    m = std::max({m, std::fabs(static_cast<Ext>(static_cast<Real>(x * c + y * d))),
                  std::fabs(static_cast<Ext>(static_cast<Real>(y * c - x * d)))});
  }
  qamRotation(work, n);
  const Ext turnedBound = (1.5L + 2 * turnBound) * b + 2 * a * turnBound + 2 * (3 * kExtUnit + kRealUnit) * 1.5L * a;
  return scaledBound(kSafety * turnedBound, m);
}

// The angle rule rounds atan(y / x) in degrees to whole degrees. The point
// within sqrt(2) b of (x, y), |(x, y)| = g > sqrt(2) b, turns by at most
// asin(sqrt(2) b / g) <= (pi / 2) sqrt(2) b / g; the quotient, atan and the
// product round a few times on values of at most 90 degrees. The signs of x
// and y must be certain too (|x|, |y| above b).
bool angleCertain(Ext x, Ext y, Ext b) {
  if (!(std::fabs(x) > b) || !(std::fabs(y) > b)) return false;
  const Ext g = magnitudeOf(x, y);
  const Ext degrees = std::atan(y / x) * kAngleDegreesPerRadian;
  const Ext turn = kHalfPiAbove * kSqrt2Above * b / g * kDegreesAbove + 2000 * kExtUnit;
  const Ext half = std::floor(degrees) + 0.5L;
  return std::fabs(degrees - half) > turn;
}

// A pixel is 100 x rounded half to even: certain unless 100 x lies within
// 100 b (and its rounding) of a half-integer.
bool pixelCertain(Ext component, Ext b) {
  const Ext scaled = kDiagramPixelsPerUnit * component;
  const Ext half = std::floor(scaled) + 0.5L;
  return std::fabs(scaled - half) > kDiagramPixelsPerUnit * b + 4 * kExtUnit * std::fabs(scaled);
}

}  // namespace

SymbolSumsEstimate estimateSymbolSums(std::span<const Real, kSampleCount> samples, const ToneParams& p,
                                      std::span<Real, kWorkSize> work) {
  SymbolSumsEstimate e;
  e.symbolCount = computeSymbolSumsPhasor(samples, p, work);
  const int n = e.symbolCount;
  if (n < kDiagramMinSymbols) return e;
  e.bound = symbolSumsBound(p, n, largestSymbolWeights(samples, p));
  return e;
}

std::optional<Ext> certifiedModeStep(std::span<Real, kWorkSize> work, int n, Ext bound, bool dpskMode) {
  if (!std::isfinite(bound)) return std::nullopt;
  return dpskMode ? dpskBound(work, n, bound) : qamBound(work, n, bound);
}

bool decisionsCertain(std::span<const Real, kWorkSize> work, int n, Ext b, bool dpskMode, bool drawn) {
  // No diagram: no decision on the points at all.
  if (n < kDiagramMinSymbols || n > kDiagramMaxSymbols) return true;
  if (!std::isfinite(b)) return false;
  if (drawn) {
    const int last = std::min(n - 1, kWorkSize - n);
    for (int s = 1; s <= last; ++s) {
      if (!pixelCertain(re(work, s), b) || !pixelCertain(im(work, n, s), b)) return false;
    }
  }
  // The magnitude statistics over points 1..N-1, as the analysis forms
  // them; every magnitude must be certainly above 0 (the smallest leaves 0
  // out, and the all-zero diagram is judged apart).
  Ext maxA = 0;
  Ext minA = kMinMagnitudeStart;
  for (int s = 1; s <= n - 1; ++s) {
    const Ext m = magnitudeOf(re(work, s), im(work, n, s));
    maxA = std::max(maxA, m);
    if (m > 0.0L) minA = std::min(minA, m);
  }
  const Ext ma = magnitudeBound(b, std::max(maxA, magnitudeOf(re(work, n), im(work, n, n))));
  for (int s = 1; s <= n; ++s) {
    if (!(magnitudeOf(re(work, s), im(work, n, s)) > ma)) return false;
  }
  if (dpskMode) {
    // maxA / minA < 3: both move by ma, the quotient rounds once.
    if (!(std::fabs(maxA - kDpskMagnitudeRatio * minA) > 4 * ma + 4 * kExtUnit * maxA)) return false;
    for (int s = 1; s <= n - 1; ++s) {
      if (!angleCertain(re(work, s), im(work, n, s), b)) return false;
    }
    return true;
  }
  // The ring limits m + 0.67 (M - m) and m + 0.33 (M - m) move by at most
  // 0.67 (2 ma) + ma and their roundings; a point must lie clear of both by
  // that and its own ma. Every point's angle may be marked.
  const Ext range = maxA - minA;
  const Ext upper = range * kQamUpperShare + minA;
  const Ext lower = range * kQamLowerShare + minA;
  const Ext limitMargin = ma + 2.34L * ma + 8 * kExtUnit * (maxA + minA);
  for (int s = 1; s <= n; ++s) {
    const Ext x = re(work, s);
    const Ext y = im(work, n, s);
    const Ext m = magnitudeOf(x, y);
    if (!(std::fabs(m - upper) > limitMargin) || !(std::fabs(m - lower) > limitMargin)) return false;
    if (!angleCertain(x, y, b)) return false;
  }
  return true;
}

FastDiagram finishDiagram(std::span<const Real, kSampleCount> samples, const ToneParams& p, bool dpskMode,
                          const SymbolSumsEstimate& sums, std::span<Real, kWorkSize> work) {
  const int n = sums.symbolCount;
  if (n < kDiagramMinSymbols) return {n, true};
  // Windows of zeros: the sums are exactly the loop's (0), and so is all
  // that follows from them.
  if (sums.bound == 0) {
    if (dpskMode) {
      dpskPhaseSteps(work, n);
    } else {
      qamRotation(work, n);
    }
    return {n, true};
  }
  if (const std::optional<Ext> b = certifiedModeStep(work, n, sums.bound, dpskMode)) {
    if (decisionsCertain(work, n, *b, dpskMode, true)) return {n, true};
  }
  demodulate(samples, p, dpskMode, work);
  return {n, false};
}

FastDiagram demodulateFast(std::span<const Real, kSampleCount> samples, const ToneParams& p, bool dpskMode,
                           std::span<Real, kWorkSize> work) {
  const SymbolSumsEstimate sums = estimateSymbolSums(samples, p, work);
  return finishDiagram(samples, p, dpskMode, sums, work);
}

}  // namespace ofdm
