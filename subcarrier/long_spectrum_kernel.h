// The "ten_boad" long spectrum of one symbol: the middle W samples of the
// symbol repeated ten times end to end and summed as one stretch, ten points
// per subcarrier spacing, normalised to 100 for the strongest point.
// Pure numeric kernel: no console, no files, no analysis state.
#pragma once

#include <cmath>
#include <span>
#include <vector>

#include "core/numbers.h"
#include "core/ordered_workers.h"
#include "subcarrier/phasor_sums.h"

namespace ofdm {

inline constexpr int kSpectrumPointsPerSpacing = 10;  // points per deltaF: the step is deltaF / 10
inline constexpr int kSpectrumCopies = 10;            // copies of the window summed as one stretch
inline constexpr Ext kSpectrumBandTop = 3400;         // Hz: the points reach about this frequency
// N magnitudes and N sine sums share the work buffer.
inline constexpr int kSpectrumMaxPoints = kWorkSize / 2;  // points
inline constexpr Ext kSpectrumFullScale = 100;            // value of the strongest point
inline constexpr Ext kSpectrumTwoPi = 6.283185307179586L;

// The display's decisions on a normalised value, which the fast spectrum
// keeps literal: its bar is the value rounded half to even pixels high; a
// value above 30 makes the point strong (labelled); the frequency readings
// look for bars higher than 25.
inline constexpr Ext kSpectrumLabelledValue = 30;
inline constexpr long long kSpectrumReadingHeight = 25;
inline long long spectrumBarHeight(Real value) { return roundHalfEven(value); }

// The frequency step of the spectrum for a subcarrier spacing (Hz): a tenth
// of it, divided in extended precision and stored.
inline Real spectrumStepFor(Real deltaF) {
  return static_cast<Real>(static_cast<Ext>(deltaF) / kSpectrumPointsPerSpacing);
}

// N for a subcarrier spacing (Hz, > 0): 10 x Round(3400 / deltaF), ties to
// even, cut to 1100. Never overflows: a spacing of 0 or next to it gives
// 1100, a negative one or NaN gives 0.
int spectrumPointCount(Real deltaF);

// The samples analysed for one symbol: they start at
// b x L + (L - W) div 2 + E and are W long, the middle W samples of symbol b.
struct SpectrumWindow {
  long long start = 0;  // sample index; may lie outside 1..7850
  int length = 0;       // samples, W
  long long end() const { return start + length - 1; }
  bool inside() const { return start >= 1 && end() <= kSampleCount; }
};

// baudNumber b from 0; baudLength L and acfLag W in samples; firstBaudEdge
// E a sample index.
SpectrumWindow spectrumWindow(int baudNumber, int baudLength, int acfLag, int firstBaudEdge);

// The symbol numbers from 1 to 7850 div L - 1 whose whole window lies in
// the recording. The window moves on by L samples per symbol, so they form
// one interval; it is empty (first > last) when none fits or L <= 0.
struct SpectrumBaudRange {
  int first = 1;
  int last = 0;
  bool empty() const { return first > last; }
};
SpectrumBaudRange spectrumBaudRange(int baudLength, int acfLag, int firstBaudEdge);

// The sums of one point: of sigma x samples[n] x cos(phi) and x sin(phi).
using SpectrumSums = ToneSums;

// The sums of point k (frequency k x frequencyStep, Hz) over the ten copies
// r = 1..10 of the window, with the time index t = (r - 1) x W + n running
// on through the copies and phi = 2 pi k frequencyStep t / samplingFrequency.
// The sign sigma starts at -1 and is reversed before every copy only when
// channelShift is exactly 0.5: a tone half way between two grid points
// then changes its phase by pi from copy to copy, and the alternating sign
// lets the copies add up instead of cancelling. Each term is added in
// extended precision and the sum stored back as Real, term by term. Samples
// of the window outside 1..7850 are left out (the window is cut). samples is
// 0-based here (element n of the recording is samples[n - 1]).
SpectrumSums spectrumPointSums(std::span<const Real, kSampleCount> samples, Real samplingFrequency, Real frequencyStep,
                               const SpectrumWindow& window, Real channelShift, int k);

struct LongSpectrumResult {
  int pointCount = 0;      // N
  int pointsDone = 0;      // points whose sums were computed
  bool completed = false;  // false: the step callable stopped the computation
  // The largest magnitude before the normalisation; 0 for a silent window,
  // whose magnitudes are then all stored as 0.
  Real maximum = 0;
};

namespace long_spectrum_detail {

// One magnitude on the scale of 100 for the strongest one.
inline Real normalisedValue(Real magnitude, Real maximum) {
  return maximum > 0 ? static_cast<Real>(static_cast<Ext>(magnitude) * kSpectrumFullScale / maximum) : 0;
}

// Normalises the N magnitudes in work to 100 for the strongest one.
inline void normalise(std::span<Real, kWorkSize> work, int n, Real maximum) {
  for (int k = 1; k <= n; ++k) {
    Real& e = work[static_cast<std::size_t>(k - 1)];
    // M x 100 is exact in extended precision, so the strongest point is
    // exactly 100. Without any magnitude above 0 nothing can be normalised:
    // a silent window shows as no point at all (NaN from a degenerate
    // sampling frequency included).
    e = normalisedValue(e, maximum);
  }
}

}  // namespace long_spectrum_detail

// Computes the spectrum into work (0-based: work[k - 1] is entry k):
// magnitudes 0..100 in entries 1..N, the sine sums in N + 1..2N, 0 above.
// step(k) is called before the sums of point k, k = 1..N; returning false
// stops at once, with point k and the later points not computed and nothing
// normalised. One point after the other on the calling thread: the reference
// that computeSpectrumPoints is held to.
template <class Step>
LongSpectrumResult computeSpectrumPointsLiteral(std::span<const Real, kSampleCount> samples, Real samplingFrequency,
                                                Real deltaF, Real frequencyStep, const SpectrumWindow& window,
                                                Real channelShift, std::span<Real, kWorkSize> work, Step&& step) {
  LongSpectrumResult result;
  const int n = spectrumPointCount(deltaF);
  result.pointCount = n;
  for (Real& w : work) w = 0;
  Real maximum = 0;
  for (int k = 1; k <= n; ++k) {
    if (!step(k)) return result;
    const SpectrumSums sums = spectrumPointSums(samples, samplingFrequency, frequencyStep, window, channelShift, k);
    const Real magnitude = storeMagnitudeAndSine(work, n, k, sums);
    if (magnitude > maximum) maximum = magnitude;
    result.pointsDone = k;
  }
  result.completed = true;
  result.maximum = maximum;
  long_spectrum_detail::normalise(work, n, maximum);
  return result;
}

namespace long_spectrum_detail {

// The sums of point k as spectrumPointSums defines them, factorised: with
// theta = 2 pi k frequencyStep / samplingFrequency the phase of term (r, n)
// is theta (r - 1) W + theta n, so the ten copies share one window sum
// S = sum x[n] e^(i theta n) and the point is C x S with the copy factor
// C = sum sigma_r e^(i theta (r - 1) W): W + 10 phasors instead of 10 W.
// The window phasors are stepped by multiplying with e^(i theta) and set
// afresh from sin and cos every 128 samples; everything is in extended
// precision. The values differ from the loop's by at most
// spectrumSumBound.
SpectrumSums factorisedPointSums(std::span<const Real, kSampleCount> samples, Real samplingFrequency,
                                 Real frequencyStep, const SpectrumWindow& window, Real channelShift, int k);

// A bound on |magnitude(fast) - magnitude(loop)| for every point 1..n, or
// infinity when the inputs give none (a degenerate sampling frequency).
// The derivation is at the definition.
Ext spectrumSumBound(std::span<const Real, kSampleCount> samples, Real samplingFrequency, Real frequencyStep,
                     const SpectrumWindow& window, int n);

// Turns the factorised magnitudes 1..n in work into the loop's decisions
// and normalises them: the strongest point and every point that could
// compete with it, and every point whose normalised value lies within the
// bound of a rounding boundary of its bar height (x.5) or of 30, are
// recomputed by spectrumPointSums. Returns the maximum the loop finds.
Real settleSpectrum(std::span<const Real, kSampleCount> samples, Real samplingFrequency, Real frequencyStep,
                    const SpectrumWindow& window, Real channelShift, std::span<Real, kWorkSize> work, int n);

}  // namespace long_spectrum_detail

// The same spectrum with the points spread over the hardware threads, each
// point's sums factorised (W + 10 phasors for the 10 W terms). The values
// agree with the loop's to a few units of rounding; every decision the
// display takes from them (the maximum and its index, the bar heights, the
// labels above 30, the points above 25) is the loop's, since a point that
// the difference could move across one of them is recomputed by the loop's
// own function (settleSpectrum). step(k) runs on the calling thread, once
// per point in increasing k, before point k is stored; a false stops with
// the points from k on left 0, as above (their sums may have been formed by
// then, but they are dropped), and the points stored so far unnormalised.
template <class Step>
LongSpectrumResult computeSpectrumPoints(std::span<const Real, kSampleCount> samples, Real samplingFrequency,
                                         Real deltaF, Real frequencyStep, const SpectrumWindow& window,
                                         Real channelShift, std::span<Real, kWorkSize> work, Step&& step) {
  LongSpectrumResult result;
  const int n = spectrumPointCount(deltaF);
  result.pointCount = n;
  for (Real& w : work) w = 0;
  std::vector<SpectrumSums> sums(static_cast<std::size_t>(n));
  const long long consumed = runOrdered(
      n, workerCount(),
      [&](long long i, int) {
        sums[static_cast<std::size_t>(i)] = long_spectrum_detail::factorisedPointSums(
            samples, samplingFrequency, frequencyStep, window, channelShift, static_cast<int>(i + 1));
      },
      [&](long long i) { return step(static_cast<int>(i + 1)); },
      [&](long long i) {
        const int k = static_cast<int>(i + 1);
        storeMagnitudeAndSine(work, n, k, sums[static_cast<std::size_t>(i)]);
        result.pointsDone = k;
      });
  if (consumed < n) return result;
  result.completed = true;
  result.maximum =
      long_spectrum_detail::settleSpectrum(samples, samplingFrequency, frequencyStep, window, channelShift, work, n);
  return result;
}

}  // namespace ofdm
