// Long spectrum kernel: the number of points, the symbol window and its
// range, and the sums of one point. No console, no files, no analysis state.
#include "subcarrier/long_spectrum_kernel.h"

#include <algorithm>
#include <cmath>

namespace ofdm {

namespace {

constexpr Real kHalfGridShift = 0.5;  // channelShift of the half grid, in units of deltaF
static_assert(kSpectrumMaxPoints % kSpectrumPointsPerSpacing == 0);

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

}  // namespace ofdm
