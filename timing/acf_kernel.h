// Auto-correlation of the recording: lags up to 39.6 ms, normalised to 1 at
// lag 0, with its signed extremum beyond 4 ms and the too-long-pause test.
// Pure numeric kernel: no console, no files, no analysis state.
#pragma once

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "core/numbers.h"
#include "core/ordered_workers.h"

namespace ofdm {

inline constexpr Ext kAcfSpan = 0.0396L;        // s: longest lag measured
inline constexpr Ext kAcfSearchStart = 0.004L;  // s: the extremum is sought beyond this lag
// Work index k (lag k - 1) averages n = kAcfProductBase - k products, so
// the products only ever reach samples 1..7848.
inline constexpr int kAcfProductBase = kSampleCount - 1;

// Number of ACF points for a sampling frequency (Hz): Round(fs * 39.6 ms),
// cut to the work buffer; 0 for a frequency too low to give one point.
int acfLengthFor(Real samplingFrequency);
// j0: the last index of the lag-0 zone, Round(fs * 4 ms), never negative.
int acfSearchStartFor(Real samplingFrequency);

// The grading looks kSpectrumShiftReach = 10 lags either side of the
// extremum, so the extremum must lie at work index 11 or beyond.
inline constexpr int kAcfFirstUsableIndex = 11;

// Why no extremum could be measured although the pause test passed.
enum class AcfShortfall {
  None,
  // The extremum lies below index 11 and the 4 ms zone ends before it
  // (below 2375 Hz; Round takes 9.5 to 10).
  RateTooLow,
  // j0 reaches acfLength: no lag beyond 4 ms within the 2200 points (from
  // 549875 Hz on, where Round(fs * 4 ms) becomes 2200).
  RateTooHigh,
  NoExtremum,  // every |ACF| beyond j0 is 0
};
inline constexpr int kAcfLowestRate = 2375;     // Hz: the lowest rate with j0 = 10
inline constexpr int kAcfRateCeiling = 549875;  // Hz: the lowest rate with j0 = 2200

// The shortfall a sampling frequency (Hz) causes before any sample is
// looked at: None or RateTooHigh.
AcfShortfall acfRateShortfall(Real samplingFrequency);

struct AcfResult {
  int acfLength = 0;          // number of ACF points
  bool completed = false;     // false: the step callable stopped the measurement
  bool pauseTooLong = false;  // some |ACF| at lag >= 1 exceeds the value at lag 0
  // Not None: nothing to measure (the rate) or nothing found (the signal);
  // acfExtremumIndex is then below kAcfFirstUsableIndex and must not be used.
  AcfShortfall shortfall = AcfShortfall::None;
  // While measuring: the running maximum of |work[k]|. After a completed
  // measurement: the signed normalised extremum beyond j0 (0 when none).
  Real acfExtremum = 0;
  int acfExtremumIndex = 0;  // index in work of acfExtremum; 0 when none found
};

// Mean of the lag products for work index k (lag k - 1):
// sum over i = 1..n of samples[i] * samples[i + k - 1] / n, n = 7849 - k,
// summed in extended precision in index order. samples is 0-based here
// (element i of the recording is samples[i - 1]). 1 <= k <= kWorkSize.
Ext acfLagMean(std::span<const Real, kSampleCount> samples, int k);

// Pause test, normalisation by work[1] and the extremum search over
// k > j0. runningMaximum is the largest |work[k]| met while measuring. On a
// failed pause test work is left as measured.
void finishAcf(std::span<Real, kWorkSize> work, Real samplingFrequency, Real runningMaximum, AcfResult& result);

// The extremum search alone, over the normalised work: acfExtremum,
// acfExtremumIndex and the shortfall of a missing extremum.
void locateAcfExtremum(std::span<const Real, kWorkSize> work, Real samplingFrequency, AcfResult& result);

// The start of both measurements: work cleared, the number of points and
// the rate's shortfall set. completed already true: a rate with a shortfall,
// nothing is measured.
inline AcfResult startAcf(Real samplingFrequency, std::span<Real, kWorkSize> work) {
  AcfResult result;
  for (Real& w : work) w = 0;
  result.acfLength = acfLengthFor(samplingFrequency);
  result.shortfall = acfRateShortfall(samplingFrequency);
  result.completed = result.shortfall != AcfShortfall::None;
  return result;
}

// Measures the ACF into work (0-based: work[k - 1] is entry k). step(k) is
// called after entry k is stored, k = 1..acfLength; returning false stops
// the measurement at once (completed false, work partly filled). At a rate
// with a shortfall nothing is measured: completed, work all 0. One lag after
// the other on the calling thread: the reference computeAcf is held to.
template <class Step>
AcfResult computeAcfLiteral(std::span<const Real, kSampleCount> samples, Real samplingFrequency,
                            std::span<Real, kWorkSize> work, Step&& step) {
  AcfResult result = startAcf(samplingFrequency, work);
  if (result.completed) return result;
  Real runningMaximum = 0;
  for (int k = 1; k <= result.acfLength; ++k) {
    const Real value = static_cast<Real>(acfLagMean(samples, k));
    work[static_cast<std::size_t>(k - 1)] = value;
    if (std::fabs(value) > runningMaximum) runningMaximum = std::fabs(value);
    if (!step(k)) {
      result.acfExtremum = runningMaximum;
      return result;
    }
  }
  finishAcf(work, samplingFrequency, runningMaximum, result);
  return result;
}

// The same measurement on the hardware threads: every lag is the literal
// acfLagMean, formed on some thread, and the calling thread stores the lags
// in increasing k, keeps the running maximum and calls step(k) after entry
// k, as the loop above does, so every value and decision is the loop's. A
// false stops with the entries after k left 0.
template <class Step>
AcfResult computeAcf(std::span<const Real, kSampleCount> samples, Real samplingFrequency,
                     std::span<Real, kWorkSize> work, Step&& step) {
  AcfResult result = startAcf(samplingFrequency, work);
  if (result.completed) return result;
  std::vector<Real> means(static_cast<std::size_t>(result.acfLength));
  Real runningMaximum = 0;
  const long long done = runOrdered(
      result.acfLength, workerCount(),
      [&](long long i, int) {
        means[static_cast<std::size_t>(i)] = static_cast<Real>(acfLagMean(samples, static_cast<int>(i) + 1));
      },
      [](long long) { return true; },
      [&](long long i) {
        const Real value = means[static_cast<std::size_t>(i)];
        work[static_cast<std::size_t>(i)] = value;
        if (std::fabs(value) > runningMaximum) runningMaximum = std::fabs(value);
        return static_cast<bool>(step(static_cast<int>(i) + 1));
      });
  if (done < result.acfLength) {
    result.acfExtremum = runningMaximum;
    return result;
  }
  finishAcf(work, samplingFrequency, runningMaximum, result);
  return result;
}

}  // namespace ofdm
