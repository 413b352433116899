// Per-symbol tone demodulation kernel: symbol sums, DPSK phase steps and the
// QAM rotation. Every value is stored back into work as a Real after each
// term, as the shared buffer holds it; locals stay in extended precision.
// No console, no files, no analysis state.
#include "subcarrier/demodulation_kernel.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "core/bound_scale.h"

namespace ofdm {

namespace {

// Entry i (1-based) of a 0-based span.
template <class T, std::size_t N>
T& at(std::span<T, N> v, long long i) {
  return v[static_cast<std::size_t>(i - 1)];
}

// Sample index of the first sample of window 0 (the probed first symbol);
// window s starts baudLength * s later.
long long windowBase(const ToneParams& p) {
  return static_cast<long long>(p.firstBaudEdge) + divTrunc(p.baudLength - p.acfLag, 2);
}

// Calls f(s, a, b) for symbols s = 1..n, whose windows are samples a..b.
template <class F>
void forEachSymbolWindow(const ToneParams& p, int n, F&& f) {
  long long a = windowBase(p);
  for (int s = 1; s <= n; ++s) {
    a += p.baudLength;
    f(s, a, a + p.acfLag - 1);
  }
}

// Clears work and stores the sums windowSums(a, b) of every symbol window:
// real part in entry s, imaginary part in entry N + s. Returns N; below 2
// work stays all 0.
template <class WindowSums>
int storeSymbolSums(const ToneParams& p, std::span<Real, kWorkSize> work, WindowSums&& windowSums) {
  std::fill(work.begin(), work.end(), Real{0});
  const int n = symbolCountFor(p);
  if (n < kDiagramMinSymbols) return n;
  forEachSymbolWindow(p, n, [&](int s, long long a, long long b) {
    const ToneSums sums = windowSums(a, b);
    at(work, s) = sums.cosine;
    at(work, n + s) = sums.sine;
  });
  return n;
}

// work[s] /= m + 1 and work[N + s] /= m + 1 for s = 1..count; the added 1
// keeps every component strictly inside (-1, 1).
void scaleIntoUnitSquare(std::span<Real, kWorkSize> work, int n, int count, Ext m) {
  const Ext divisor = m + 1.0L;
  for (int s = 1; s <= count; ++s) {
    at(work, s) = static_cast<Real>(static_cast<Ext>(at(work, s)) / divisor);
    at(work, n + s) = static_cast<Real>(static_cast<Ext>(at(work, n + s)) / divisor);
  }
}

}  // namespace

Ext tonePhase(const ToneParams& p, int n) {
  const Ext tone = static_cast<Ext>(p.channelNumber) + static_cast<Ext>(p.channelShift);
  const Ext deltaF = p.deltaF;
  const Ext rate = p.samplingFrequency;
  if (p.twoPiFirst) return kToneTwoPi * tone * deltaF * static_cast<Ext>(n) / rate;
  return tone * kToneTwoPi * deltaF * static_cast<Ext>(n) / rate;
}

int symbolCountFor(const ToneParams& p) {
  if (p.baudLength <= 0 || p.acfLag <= 0) return 0;
  const int rule = std::clamp(divTrunc(kSampleCount, p.baudLength) - kDiagramSymbolMargin, 0, kDiagramMaxSymbols);
  const long long base = windowBase(p);
  int n = 0;
  while (n < rule) {
    const long long first = base + static_cast<long long>(n + 1) * p.baudLength;
    const long long last = first + p.acfLag - 1;
    if (first < 1 || last > kSampleCount) break;
    ++n;
  }
  return n;
}

namespace {
constexpr Ext kRealUnit = std::numeric_limits<Real>::epsilon() / 2;  // 2^-53
constexpr Ext kExtUnit = std::numeric_limits<Ext>::epsilon() / 2;    // 2^-64
}  // namespace

ToneSums literalToneSums(std::span<const Real, kSampleCount> samples, const ToneParams& p, long long a, long long b) {
  ToneSums sums;
  for (long long n = a; n <= b; ++n) {
    const Ext phi = tonePhase(p, static_cast<int>(n));
    const Ext x = samples[static_cast<std::size_t>(n - 1)];
    sums.cosine = static_cast<Real>(static_cast<Ext>(sums.cosine) + x * std::cos(phi));
    sums.sine = static_cast<Real>(static_cast<Ext>(sums.sine) + x * std::sin(phi));
  }
  return sums;
}

ToneSums phasorToneSums(std::span<const Real, kSampleCount> samples, const ToneParams& p, long long a, long long b) {
  const Ext theta = tonePhase(p, 1);
  const PhasorSums sums = steppedPhasorSums(
      samples, a, b, kTonePhasorAnchor, [&](long long n) { return tonePhase(p, static_cast<int>(n)); }, std::cos(theta),
      std::sin(theta));
  return {static_cast<Real>(sums.cosine), static_cast<Real>(sums.sine)};
}

Ext windowAbsSum(std::span<const Real, kSampleCount> samples, long long a, long long b) {
  Ext x = 0;
  for (long long n = a; n <= b; ++n) x += std::fabs(static_cast<Ext>(samples[static_cast<std::size_t>(n - 1)]));
  return x;
}

Ext roundingWeight(std::span<const Real, kSampleCount> samples, long long a, long long b) {
  PairRoundingWeight weight;
  for (long long n = a; n <= b; ++n) weight.add(std::fabs(static_cast<Ext>(samples[static_cast<std::size_t>(n - 1)])));
  return weight.weight();
}

Ext toneMagnitudeBound(const SymbolWindowWeights& w, long long terms, Ext widestPhase, Ext sampleAngle) {
  const Ext m = static_cast<Ext>(terms);
  const Ext x = w.absSum;
  constexpr Ext kSteps = kTonePhasorAnchor - 1;
  constexpr Ext kSqrt2 = 1.4142135623730951L * (1 + 0x1p-50L);  // rounded up
  const Ext loop = kRealUnit * w.roundingWeight + (m + 3 + 4 * widestPhase) * kExtUnit * x;
  const Ext phasors =
      kRealUnit * x + kSqrt2 * (m + 11 + 5 * kSteps + 7 * widestPhase + 3 * kSteps * sampleAngle) * kExtUnit * x;
  const Ext magnitudes = 2 * (kRealUnit + 3 * kExtUnit) * x;
  const Ext bound = (1 + 0x1p-20L) * (loop + phasors + magnitudes);
  if (bound == 0) return 0;  // windows of zeros: both sums exactly 0
  if (!(bound <= 0x1p-30L * x)) return std::numeric_limits<Ext>::infinity();  // NaN included
  return scaledBound(bound);
}

int computeSymbolSumsPhasor(std::span<const Real, kSampleCount> samples, const ToneParams& p,
                            std::span<Real, kWorkSize> work) {
  return storeSymbolSums(p, work, [&](long long a, long long b) { return phasorToneSums(samples, p, a, b); });
}

SymbolWindowWeights largestSymbolWeights(std::span<const Real, kSampleCount> samples, const ToneParams& p) {
  SymbolWindowWeights largest;
  forEachSymbolWindow(p, symbolCountFor(p), [&](int, long long a, long long b) {
    largest.absSum = std::max(largest.absSum, windowAbsSum(samples, a, b));
    largest.roundingWeight = std::max(largest.roundingWeight, roundingWeight(samples, a, b));
  });
  return largest;
}

Ext symbolSumsBound(const ToneParams& p, int n, const SymbolWindowWeights& largest) {
  const long long lastSample = windowBase(p) + static_cast<long long>(n) * p.baudLength + p.acfLag - 1;
  return toneMagnitudeBound(largest, p.acfLag, std::fabs(tonePhase(p, static_cast<int>(lastSample))),
                            std::fabs(tonePhase(p, 1)));
}

int computeSymbolSums(std::span<const Real, kSampleCount> samples, const ToneParams& p,
                      std::span<Real, kWorkSize> work) {
  return storeSymbolSums(p, work, [&](long long a, long long b) { return literalToneSums(samples, p, a, b); });
}

void dpskPhaseSteps(std::span<Real, kWorkSize> work, int n) {
  Ext m = 0;
  for (int s = 2; s <= n; ++s) {
    const Ext xs = at(work, s);
    const Ext ys = at(work, n + s);
    const Ext xp = at(work, s - 1);
    const Ext yp = at(work, n + s - 1);
    // Z(s) times the conjugate of Z(s - 1): the phase step. Entry s - 1 is
    // overwritten only after Z(s - 1) has served; Z(s) is intact for the
    // next step.
    const Ext p = xs * xp + ys * yp;
    const Ext q = ys * xp - xs * yp;
    at(work, s - 1) = static_cast<Real>(p);
    at(work, n + s - 1) = static_cast<Real>(q);
    if (std::fabs(p) > m) m = std::fabs(p);
    if (std::fabs(q) > m) m = std::fabs(q);
  }
  scaleIntoUnitSquare(work, n, n - 1, m);
  // N symbols give N - 1 steps; the last point repeats the last step.
  at(work, n) = at(work, n - 1);
  at(work, 2 * n) = at(work, 2 * n - 1);
}

void qamRotation(std::span<Real, kWorkSize> work, int n) {
  Ext maxA = 0;
  Ext minA = kQamMinStart;
  for (int s = 1; s <= n; ++s) {
    const Ext x = at(work, s);
    const Ext y = at(work, n + s);
    const Ext a = std::sqrt(x * x + y * y);
    if (maxA < a) maxA = a;
    if (minA > a) minA = a;
  }
  const Ext threshold = (maxA + minA) / 2.0L;

  // Each inner point folded into the first quadrant, turned back by 45
  // degrees and taken as a unit vector; sigma restores the sense of the
  // deviation in the second and fourth quadrants. (u, v) then points at the
  // common angle by which the inner points stand off the diagonals.
  const Ext c45 = std::cos(kQamDiagonal);
  const Ext s45 = std::sin(kQamDiagonal);
  Ext u = 0;
  Ext v = 0;
  int count = 0;
  for (int s = 1; s <= n; ++s) {
    const Ext x = at(work, s);
    const Ext y = at(work, n + s);
    const Ext sigma = x * y >= 0.0L ? 1.0L : -1.0L;
    const Ext a = std::sqrt(x * x + y * y);
    // A point at the origin has no angle and tells nothing of the rotation.
    if (a < threshold && a > 0.0L) {
      u += (std::fabs(x) * c45 + std::fabs(y) * s45) / a;
      v += sigma * (std::fabs(y) * c45 - std::fabs(x) * s45) / a;
      ++count;
    }
  }
  // Without inner points, or when their directions cancel, the angle is
  // unknown and the points stay as they are.
  Ext c = 1;
  Ext d = 0;
  if (count > 0) {
    u /= count;
    v /= count;
    const Ext r = std::sqrt(u * u + v * v);
    if (r > 0.0L) {
      c = u / r;
      d = v / r;
    }
  }
  Ext m = 0;
  for (int s = 1; s <= n; ++s) {
    const Ext x = at(work, s);
    const Ext y = at(work, n + s);
    at(work, s) = static_cast<Real>(x * c + y * d);
    at(work, n + s) = static_cast<Real>(y * c - x * d);
  }
  for (int s = 1; s <= n; ++s) {
    const Ext x = at(work, s);
    const Ext y = at(work, n + s);
    if (std::fabs(x) > m) m = std::fabs(x);
    if (std::fabs(y) > m) m = std::fabs(y);
  }
  scaleIntoUnitSquare(work, n, n, m);
}

int demodulate(std::span<const Real, kSampleCount> samples, const ToneParams& p, bool dpskMode,
               std::span<Real, kWorkSize> work) {
  const int n = computeSymbolSums(samples, p, work);
  if (n < kDiagramMinSymbols) return n;
  if (dpskMode) {
    dpskPhaseSteps(work, n);
  } else {
    qamRotation(work, n);
  }
  return n;
}

}  // namespace ofdm
