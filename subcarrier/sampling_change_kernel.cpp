// The arithmetic of the sinc resampler: the accepted frequencies, the choice
// of segment values, the interpolation sums and the repetition that fills
// the new recording. No console, no files.
#include "subcarrier/sampling_change_kernel.h"

#include <cmath>

namespace ofdm {

namespace {

constexpr Ext kPi = 3.141592653589793L;
constexpr int kFirstIteration = 1;   // "-st"
constexpr int kSecondIteration = 2;  // "-d"

// Sample j (1-based) when it exists, else nothing to add.
bool inRecording(long long j) { return j >= 1 && j <= kSampleCount; }

}  // namespace

std::optional<int> acceptedSamplingFrequency(std::optional<Real> typed) {
  if (!typed) return std::nullopt;
  const Real v = *typed;
  if (v != std::trunc(v)) return std::nullopt;  // also refuses NaN
  if (v < kLowestSamplingFrequency || v > kHighestSamplingFrequency) return std::nullopt;
  return static_cast<int>(v);
}

std::string_view iterationSuffix(int samplingIteration) {
  if (samplingIteration == kFirstIteration) return "-st";
  if (samplingIteration == kSecondIteration) return "-d";
  return "-th";
}

ResamplingSegments resamplingSegments(int initialBaudLength, int initialFirstBaudEdge, int initialAcfLag,
                                      int baudLength, int firstBaudEdge, int acfLag) {
  ResamplingSegments seg;
  if (initialBaudLength > 0) {
    seg = {initialFirstBaudEdge, initialBaudLength, initialAcfLag};
  } else {
    // No reliable decision yet in this run: the symbols the operator is
    // looking at are the best segment values there are.
    seg = {firstBaudEdge, baudLength, acfLag};
  }
  if (seg.firstSample == 0) seg.firstSample = 1;
  return seg;
}

Ext sinc(Ext t) {
  if (t == 0) return 1;
  const Ext a = kPi * t;
  return std::sin(a) / a;
}

Ext interpolatedSample(std::span<const Real, kSampleCount> samples, Ext x, long long k, long long segmentStart,
                       long long segmentEnd, int period) {
  auto at = [&samples](long long j) { return static_cast<Ext>(samples[static_cast<std::size_t>(j - 1)]); };
  const long long s = segmentStart;
  const long long e = segmentEnd;
  Ext a = 0;
  for (long long j = s; j <= k; ++j) {
    if (inRecording(j)) a += at(j) * sinc(x - static_cast<Ext>(j));
  }
  for (long long j = s; j <= s + period - 1; ++j) {
    if (j <= kLastContinuedSample && inRecording(j)) a += at(j) * sinc(x - static_cast<Ext>(j) + period);
  }
  for (long long j = e; j >= k + 1; --j) {
    if (inRecording(j)) a += at(j) * sinc(static_cast<Ext>(j) - x);
  }
  for (long long j = e - period + 1; j <= e; ++j) {
    if (inRecording(j)) a += at(j) * sinc(static_cast<Ext>(j) - x + period);
  }
  return a;
}

void fillByRepetition(std::span<const Real> newSamples, std::span<Real, kSampleCount> out) {
  const std::size_t m = newSamples.size();
  if (m == 0) {
    for (Real& v : out) v = 0;
    return;
  }
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = i < m ? newSamples[i] : out[i - m];
}

}  // namespace ofdm
