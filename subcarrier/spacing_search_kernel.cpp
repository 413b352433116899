// The bounds, the step and the trial values of the spacing search. The
// trial loops are templates in the header, so the stage's progress
// callable inlines.
// No console, no files.
#include "subcarrier/spacing_search_kernel.h"

#include <cmath>

namespace ofdm {

namespace {

constexpr Ext kHundredthsPerHz = 100;  // the bounds are whole hundredths of a hertz
constexpr Ext kHundredth = 0.01L;      // Hz

// samplingFrequency / lag rounded to whole hundredths of a hertz.
Real hundredths(Real samplingFrequency, Ext lag) {
  const Ext scaled = static_cast<Ext>(samplingFrequency) * kHundredthsPerHz / lag;
  return static_cast<Real>(static_cast<Ext>(roundHalfEven(scaled)) * kHundredth);
}

}  // namespace

SpacingRange spacingSearchRange(Real samplingFrequency, int acfLag) {
  SpacingRange r;
  r.upper = hundredths(samplingFrequency, static_cast<Ext>(acfLag) - kLagShorter);
  r.lower = hundredths(samplingFrequency, static_cast<Ext>(acfLag) + kLagLonger);
  if (static_cast<Ext>(r.upper) - static_cast<Ext>(r.lower) < kMinSpacingRange) {
    r.upper = static_cast<Real>(static_cast<Ext>(r.lower) + kMinSpacingRange);
  }
  return r;
}

Real nextTrialSpacing(Real deltaF) { return static_cast<Real>(static_cast<Ext>(deltaF) + kSpacingStep); }

bool TrialSpacings::nextBatch(std::vector<Real>& batch, std::size_t most) {
  batch.clear();
  while (more_ && trial_ < upper_ && batch.size() < most) {
    batch.push_back(trial_);
    const Real next = nextTrialSpacing(trial_);
    if (!(next > trial_)) {
      more_ = false;
    } else {
      trial_ = next;
    }
  }
  return !batch.empty();
}

namespace spacing_search_detail {

ManipulationResult literalTrial(std::span<const Real, kSampleCount> samples, const ToneParams& tone, bool dpskMode,
                                std::span<Real, kWorkSize> scratch) {
  const int n = computeSymbolSums(samples, tone, scratch);
  return analyseManipulationPoints(scratch, n, dpskMode);
}

TrialScore fastTrial(std::span<const Real, kSampleCount> samples, const ToneParams& tone, bool dpskMode,
                     std::span<Real, kWorkSize> scratch, const SymbolWindowWeights& largest) {
  const int n = computeSymbolSumsPhasor(samples, tone, scratch);
  const Ext d = n < kDiagramMinSymbols ? 0 : symbolSumsBound(tone, n, largest);
  // Without a diagram both give the empty result; with windows of zeros
  // every sum is exactly 0 either way.
  if (n < kDiagramMinSymbols || n > kDiagramMaxSymbols || d == 0) {
    return {analyseManipulationPoints(scratch, n, dpskMode).diagramScatter, 0};
  }
  if (!std::isfinite(d)) return {literalTrial(samples, tone, dpskMode, scratch).diagramScatter, 0};
  // The magnitudes as the analysis forms them, and their bounds over
  // points 1..N-1.
  auto magnitude = [&](int s) {
    const Ext x = scratch[static_cast<std::size_t>(s - 1)];
    const Ext y = scratch[static_cast<std::size_t>(n + s - 1)];
    return std::sqrt(x * x + y * y);
  };
  Ext maxA = 0;
  Ext minA = kMinMagnitudeStart;
  bool maybeZero = false;
  for (int s = 1; s <= n - 1; ++s) {
    const Ext a = magnitude(s);
    maxA = std::max(maxA, a);
    if (a > 0.0L) minA = std::min(minA, a);
    if (a <= d) maybeZero = true;
  }
  if (dpskMode) {
    // The roundings of the statistics, on each side, in Ext on magnitudes of
    // at most maxA + d: the mean of N - 1 of them within N e (maxA + d), each
    // deviation within e more, which moves the rms by as much; the squares,
    // their sum, the division and the root within (N + 4) e of the rms, and
    // its storing as Real within u of it. The other side's rms is within 2 d
    // of this one's.
    const Real score = analyseManipulationPoints(scratch, n, true).diagramScatter;
    const Ext e = 0x1p-64L;
    const Ext u = 0x1p-53L;
    const Ext count = n;
    const Ext statistics = 2 * ((count + 1) * e * (maxA + d) + ((count + 4) * e + u) * (score + 2 * d));
    return {score, (1 + 0x1p-20L) * (d + statistics)};
  }
  // The statistics' own roundings, the same in both: far below 1e-13 of the
  // largest value they handle.
  const Ext rounding = 1e-13L * (maxA + minA);
  bool clear = !maybeZero;
  if (clear) {
    const Ext range = maxA - minA;
    const Ext upper = range * kQamUpperShare + minA;
    const Ext lower = range * kQamLowerShare + minA;
    const Ext margin = 4 * d + rounding;
    for (int s = 1; s <= n && clear; ++s) {
      const Ext a = magnitude(s);
      clear = std::fabs(a - upper) > margin && std::fabs(a - lower) > margin;
    }
  }
  if (!clear) return {literalTrial(samples, tone, false, scratch).diagramScatter, 0};
  return {analyseManipulationPoints(scratch, n, false).diagramScatter, 0};
}

}  // namespace spacing_search_detail

}  // namespace ofdm
