// Auto-correlation kernel: bounds, lag means, pause test, normalisation and
// extremum search. No console, no files, no analysis state.
#include "timing/acf_kernel.h"

#include <algorithm>

namespace ofdm {

int acfLengthFor(Real samplingFrequency) {
  // The product is rounded in extended precision: at 8750 Hz it is exactly
  // 346.5 and gives 346, where a double product (346.50000000000006) would
  // give 347.
  const long long length = roundHalfEven(samplingFrequency * kAcfSpan);
  return static_cast<int>(std::clamp<long long>(length, 0, kWorkSize));
}

int acfSearchStartFor(Real samplingFrequency) {
  const long long j0 = roundHalfEven(samplingFrequency * kAcfSearchStart);
  return static_cast<int>(std::clamp<long long>(j0, 0, kWorkSize));
}

AcfShortfall acfRateShortfall(Real samplingFrequency) {
  const int j0 = acfSearchStartFor(samplingFrequency);
  // No lag beyond the 4 ms zone at all: too few points for any (a rate of
  // 0 or below), or the zone fills all 2200.
  if (j0 >= acfLengthFor(samplingFrequency)) {
    return j0 < kAcfFirstUsableIndex - 1 ? AcfShortfall::RateTooLow : AcfShortfall::RateTooHigh;
  }
  return AcfShortfall::None;
}

Ext acfLagMean(std::span<const Real, kSampleCount> samples, int k) {
  const int n = kAcfProductBase - k;
  const Real* a = samples.data();                                       // samples[i], i from 1
  const Real* b = samples.data() + static_cast<std::ptrdiff_t>(k - 1);  // samples[i + k - 1]
  Ext s = 0;
  for (int i = 0; i < n; ++i) s += static_cast<Ext>(a[i]) * static_cast<Ext>(b[i]);
  return s / n;
}

void finishAcf(std::span<Real, kWorkSize> work, Real samplingFrequency, Real runningMaximum, AcfResult& result) {
  result.completed = true;
  result.acfExtremum = 0;
  result.acfExtremumIndex = 0;
  const Real p0 = work[0];
  // Exact comparison of stored values: a magnitude equal to work[1] passes,
  // one larger by the least amount fails. (A NaN lag-0 value fails too.)
  // A recording without any signal power at lag 0 (all samples equal) is
  // one pause from end to end and fails the same way; nothing could be
  // normalised by a lag-0 value of 0.
  if (runningMaximum != p0 || p0 == 0) {
    result.pauseTooLong = true;
    result.acfExtremum = runningMaximum;
    return;
  }
  for (int k = 1; k <= result.acfLength; ++k) {
    Real& w = work[static_cast<std::size_t>(k - 1)];
    w = static_cast<Real>(static_cast<Ext>(w) / p0);
  }
  locateAcfExtremum(work, samplingFrequency, result);
}

void locateAcfExtremum(std::span<const Real, kWorkSize> work, Real samplingFrequency, AcfResult& result) {
  const int j0 = acfSearchStartFor(samplingFrequency);
  Real extremum = 0;
  result.acfExtremumIndex = 0;
  result.shortfall = AcfShortfall::None;
  for (int k = j0 + 1; k <= result.acfLength; ++k) {
    const Real w = work[static_cast<std::size_t>(k - 1)];
    // Strictly greater: of two equal magnitudes the lower index is kept.
    if (std::fabs(w) > std::fabs(extremum)) {
      extremum = w;
      result.acfExtremumIndex = k;
    }
  }
  result.acfExtremum = extremum;
  // An extremum this close to lag 0 is no useful length: at a rate whose
  // 4 ms zone ends before index 11 it is the rate's fault, otherwise the
  // signal has no correlation beyond 4 ms (a lone burst, say). Below
  // 2375 Hz the extremum may still lie far enough out, and then it counts.
  if (result.acfExtremumIndex < kAcfFirstUsableIndex) {
    result.shortfall = j0 < kAcfFirstUsableIndex - 1 ? AcfShortfall::RateTooLow : AcfShortfall::NoExtremum;
  }
}

}  // namespace ofdm
