// Long spectrum kernel: the number of points, the symbol window and its
// range, and the sums of one point. No console, no files, no analysis state.
#include "subcarrier/long_spectrum_kernel.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/bound_scale.h"

namespace ofdm {

namespace {

constexpr Real kHalfGridShift = 0.5;  // channelShift of the half grid, in units of deltaF
static_assert(kSpectrumMaxPoints % kSpectrumPointsPerSpacing == 0);
constexpr long long kPhasorAnchor = 128;  // samples between two window phasors set from sin and cos
constexpr Ext kRealUnit = std::numeric_limits<Real>::epsilon() / 2;  // unit roundoff of Real, 2^-53
constexpr Ext kExtUnit = std::numeric_limits<Ext>::epsilon() / 2;    // unit roundoff of Ext, 2^-64

// The part of the window inside the recording.
long long windowFrom(const SpectrumWindow& w) { return std::max<long long>(w.start, 1); }
long long windowTo(const SpectrumWindow& w) { return std::min<long long>(w.end(), kSampleCount); }

// Distance of a normalised value from the nearest x.5, where its bar height
// (spectrumBarHeight) changes, the reading's test against 25 among them, and
// from the value that makes a point strong.
Ext decisionDistance(Ext v) {
  const Ext half = std::fabs(v - std::floor(v) - Ext{0.5});
  return std::min(half, std::fabs(v - kSpectrumLabelledValue));
}

}  // namespace

int spectrumPointCount(Real deltaF) {
  // Rounded first, then capped: the saturated rounding of 3400 / 0
  // (infinite) is capped like any other large count, and the times 10 is
  // only taken of a count that cannot overflow. 1100 is a whole number of
  // spacings, so comparing the spacings compares 10 x spacings with 1100.
  const long long spacings = roundHalfEven(kSpectrumBandTop / static_cast<Ext>(deltaF));
  if (spacings <= 0) return 0;
  if (spacings > kSpectrumMaxPoints / kSpectrumPointsPerSpacing) return kSpectrumMaxPoints;
  return static_cast<int>(spacings) * kSpectrumPointsPerSpacing;
}

SpectrumWindow spectrumWindow(int baudNumber, int baudLength, int acfLag, int firstBaudEdge) {
  SpectrumWindow w;
  w.start = static_cast<long long>(baudNumber) * baudLength + divTrunc(baudLength - acfLag, 2) + firstBaudEdge;
  w.length = acfLag;
  return w;
}

SpectrumBaudRange spectrumBaudRange(int baudLength, int acfLag, int firstBaudEdge) {
  SpectrumBaudRange range;
  if (baudLength <= 0) return range;
  const int largest = divTrunc(kSampleCount, baudLength) - 1;
  bool found = false;
  for (int b = 1; b <= largest; ++b) {
    if (!spectrumWindow(b, baudLength, acfLag, firstBaudEdge).inside()) continue;
    if (!found) range.first = b;
    found = true;
    range.last = b;
  }
  return range;
}

SpectrumSums spectrumPointSums(std::span<const Real, kSampleCount> samples, Real samplingFrequency, Real frequencyStep,
                               const SpectrumWindow& window, Real channelShift, int k) {
  SpectrumSums sums;
  const long long from = std::max<long long>(window.start, 1);
  const long long to = std::min<long long>(window.end(), kSampleCount);
  // 2 pi k delta, the part of the phase that does not change with t; the
  // product is formed in the same order as in the full expression.
  const Ext angularStep = kSpectrumTwoPi * static_cast<Ext>(k) * static_cast<Ext>(frequencyStep);
  const Ext fs = samplingFrequency;
  Ext sigma = -1;
  for (int r = 1; r <= kSpectrumCopies; ++r) {
    if (channelShift == kHalfGridShift) sigma = -sigma;
    const long long copyOffset = static_cast<long long>(r - 1) * window.length;  // samples
    for (long long n = from; n <= to; ++n) {
      const Ext t = static_cast<Ext>(copyOffset + n);
      const Ext phi = angularStep * t / fs;
      const Ext term = sigma * static_cast<Ext>(samples[static_cast<std::size_t>(n - 1)]);
      sums.cosine = static_cast<Real>(static_cast<Ext>(sums.cosine) + term * std::cos(phi));
      sums.sine = static_cast<Real>(static_cast<Ext>(sums.sine) + term * std::sin(phi));
    }
  }
  return sums;
}

namespace long_spectrum_detail {

SpectrumSums factorisedPointSums(std::span<const Real, kSampleCount> samples, Real samplingFrequency,
                                 Real frequencyStep, const SpectrumWindow& window, Real channelShift, int k) {
  SpectrumSums sums;
  const long long from = windowFrom(window);
  const long long to = windowTo(window);
  if (from > to) return sums;
  const Ext angularStep = kSpectrumTwoPi * static_cast<Ext>(k) * static_cast<Ext>(frequencyStep);
  const Ext theta = angularStep / static_cast<Ext>(samplingFrequency);  // rad per sample
  // S = sum of x[n] e^(i theta n)
  const PhasorSums windowSums = steppedPhasorSums(
      samples, from, to, kPhasorAnchor, [&](long long n) { return theta * static_cast<Ext>(n); }, std::cos(theta),
      std::sin(theta));
  const Ext windowCos = windowSums.cosine;
  const Ext windowSin = windowSums.sine;
  Ext copyCos = 0;  // C = sum of sigma_r e^(i theta (r - 1) W)
  Ext copySin = 0;
  Ext sigma = -1;
  for (int r = 1; r <= kSpectrumCopies; ++r) {
    if (channelShift == kHalfGridShift) sigma = -sigma;
    const Ext phase = theta * static_cast<Ext>(static_cast<long long>(r - 1) * window.length);
    copyCos += sigma * std::cos(phase);
    copySin += sigma * std::sin(phase);
  }
  sums.cosine = static_cast<Real>(copyCos * windowCos - copySin * windowSin);
  sums.sine = static_cast<Real>(copyCos * windowSin + copySin * windowCos);
  return sums;
}

// With u = 2^-53 (Real) and e = 2^-64 (Ext), m = 10 x W' terms (W' the
// samples of the cut window), X = sum of |x[n]| over it, A = 10 X (the sum
// of |term|) and P the largest |phase| of any term of any point, the pair
// of sums of a point (cosine, sine), as a vector, lies from the exact pair
// within:
// - the loop: u R + e S1 + (3 + 4 P) e A. Term j of the loop (copy r,
//   sample n) follows terms whose |x| sum, with its own, to X_j = (r - 1) X
//   + X_n (X_n the sum over the window up to n). Storing the pair as Real
//   moves it by at most u min(X_j, sqrt(2) 2^floor(log2 X_j)), R the sum of
//   these over the terms whose sample is not 0 (PairRoundingWeight); the
//   additions in Ext round each component by e of itself, the pair by
//   e X_j, S1 the sum of these X_j; a term is within 3 e of x times its unit
//   phasor at the computed phase (product, cos or sin), and the phase within
//   4 e P of the exact one (four roundings: 2 pi k, x step, x t, / fs),
//   which turns the phasor by as much.
// - the factorised sums: u A + sqrt(2) (W + 673 + 18 P + 508 theta) e A.
//   theta within 4 e of its own; every window phasor within (650 + 9 P +
//   508 theta) e: the anchor's phase within 5 e P, its cos and sin within e,
//   then at most 127 steps, each adding under 5 e of roundings and 4 e theta
//   of the step angle's error; the W additions of S within (W + 1) e X, the
//   copy factor (|C| <= 10) within 10 (5 P + 15) e, their product within
//   4 e |C| |S|, each component on its own (hence sqrt(2) for the pair), and
//   one rounding to Real of each component (u of the pair).
// A magnitude is 1-Lipschitz in the pair, so it moves by at most the sum D
// of both, and by its forming in Ext (3 e) and storing as Real (u) on each
// side, 2 (u + 3 e) A. The bound is that, 2^-20 larger for the second-order
// terms and the rounding of the bound itself; infinite when it is not small
// (above 2^-30 of A: only a degenerate sampling frequency). The storing of
// the loop's partial sums, u R, is nearly all of it: R is at most m A, and
// about half that for a window of even level.
Ext spectrumSumBound(std::span<const Real, kSampleCount> samples, Real samplingFrequency, Real frequencyStep,
                     const SpectrumWindow& window, int n) {
  const long long from = windowFrom(window);
  const long long to = windowTo(window);
  if (from > to) return 0;
  Ext x = 0;
  for (long long i = from; i <= to; ++i) x += std::fabs(static_cast<Ext>(samples[static_cast<std::size_t>(i - 1)]));
  const Ext a = kSpectrumCopies * x;
  if (a == 0) return 0;  // a window of zeros: every sum is 0 either way, exactly
  PairRoundingWeight stored;  // R
  Ext partials = 0;           // S1
  for (int r = 1; r <= kSpectrumCopies; ++r) {
    Ext partial = static_cast<Ext>(r - 1) * x;
    for (long long i = from; i <= to; ++i) {
      const Ext v = std::fabs(static_cast<Ext>(samples[static_cast<std::size_t>(i - 1)]));
      if (v == 0) continue;
      partial += v;
      stored.add(v);
      partials += partial;
    }
  }
  const Ext w = static_cast<Ext>(window.length);
  const Ext lastTime = static_cast<Ext>(static_cast<long long>(kSpectrumCopies - 1) * window.length + to);
  const Ext widest = kSpectrumTwoPi * static_cast<Ext>(n) * std::fabs(static_cast<Ext>(frequencyStep)) /
                     std::fabs(static_cast<Ext>(samplingFrequency));
  const Ext p = widest * lastTime;
  constexpr Ext kSqrt2 = 1.4142135623730951L * (1 + 0x1p-50L);  // rounded up
  const Ext loop = kRealUnit * stored.weight() + kExtUnit * partials + (3 + 4 * p) * kExtUnit * a;
  const Ext factorised = kRealUnit * a + kSqrt2 * (w + 673 + 18 * p + 508 * widest) * kExtUnit * a;
  const Ext magnitudes = 2 * (kRealUnit + 3 * kExtUnit) * a;
  const Ext bound = (1 + 0x1p-20L) * (loop + factorised + magnitudes);
  if (!(bound <= 0x1p-30L * a)) return std::numeric_limits<Ext>::infinity();  // NaN included
  return scaledBound(bound);
}

Real settleSpectrum(std::span<const Real, kSampleCount> samples, Real samplingFrequency, Real frequencyStep,
                    const SpectrumWindow& window, Real channelShift, std::span<Real, kWorkSize> work, int n) {
  auto magnitude = [&](int k) -> Real& { return work[static_cast<std::size_t>(k - 1)]; };
  std::vector<char> literal(static_cast<std::size_t>(n) + 1, 0);
  auto recompute = [&](int k) {
    storeMagnitudeAndSine(work, n, k,
                          spectrumPointSums(samples, samplingFrequency, frequencyStep, window, channelShift, k));
    literal[static_cast<std::size_t>(k)] = 1;
  };
  const Ext bound = spectrumSumBound(samples, samplingFrequency, frequencyStep, window, n);
  bool finite = std::isfinite(bound);
  Real fastMaximum = 0;
  for (int k = 1; k <= n; ++k) {
    finite = finite && std::isfinite(magnitude(k));
    fastMaximum = std::max(fastMaximum, magnitude(k));
  }
  // A window of zeros: every sum is 0 either way, exactly.
  if (bound == 0) return 0;
  // The loop's strongest point has a factorised magnitude within 2 x bound
  // of the factorised maximum; every point below that is strictly weaker in
  // the loop too. With all of them recomputed, the maximum over work is the
  // loop's, and its first point the loop's (a tie keeps the earlier one).
  for (int k = 1; k <= n; ++k) {
    if (!finite || static_cast<Ext>(magnitude(k)) >= static_cast<Ext>(fastMaximum) - 2 * bound) recompute(k);
  }
  Real maximum = 0;
  for (int k = 1; k <= n; ++k) {
    if (magnitude(k) > maximum) maximum = magnitude(k);
  }
  normalise(work, n, maximum);
  if (!(maximum > 0)) return maximum;
  // A normalised value moves by at most 100 x bound / M, and by its own
  // rounding to Real (2 u of at most 100 each, taken as 1e-13).
  const Ext valueBound = 2 * kSpectrumFullScale * bound / maximum + Ext{1e-13L};
  for (int k = 1; k <= n; ++k) {
    if (literal[static_cast<std::size_t>(k)] != 0 || decisionDistance(magnitude(k)) > valueBound) continue;
    recompute(k);
    magnitude(k) = normalisedValue(magnitude(k), maximum);
  }
  return maximum;
}

}  // namespace long_spectrum_detail

}  // namespace ofdm
