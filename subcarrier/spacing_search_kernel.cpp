// The bounds, the step and the trial values of the spacing search. The
// trial loops are templates in the header, so the stage's progress
// callable inlines.
// No console, no files.
#include "subcarrier/spacing_search_kernel.h"

#include <cmath>

#include "subcarrier/certified_diagram.h"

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
                     std::span<Real, kWorkSize> scratch, Ext largestAbsSum, Ext boundScale, bool jitter) {
  const int n = computeSymbolSumsPhasor(samples, tone, scratch);
  const Ext d = n < kDiagramMinSymbols ? 0 : boundScale * symbolSumsBound(tone, n, largestAbsSum);
  // Without a diagram both give the empty result; with windows of zeros
  // every sum is exactly 0 either way.
  if (n < kDiagramMinSymbols || n > kDiagramMaxSymbols || d == 0) {
    return {analyseManipulationPoints(scratch, n, dpskMode).diagramScatter, 0};
  }
  if (!std::isfinite(d)) return {literalTrial(samples, tone, dpskMode, scratch).diagramScatter, 0};
  if (jitter) {
    // Every point moved along its radius by 0.45 to 0.9 of d, as rounding
    // at its worst could. In DPSK all of them away from the mean magnitude
    // or all towards it, by trial (which moves the score by most of its
    // spread), so that neighbouring scores can trade places; in QAM
    // outwards and inwards by turns.
    auto radius = [&](int s) {
      const Ext x = scratch[static_cast<std::size_t>(s - 1)];
      const Ext y = scratch[static_cast<std::size_t>(n + s - 1)];
      return std::sqrt(x * x + y * y);
    };
    Ext mean = 0;
    for (int s = 1; s <= n - 1; ++s) mean += radius(s) / (n - 1);
    unsigned noise = 12345u + static_cast<unsigned>(std::llround(tone.deltaF * 100));
    const Ext trialSign = (noise * 2654435761u >> 16) % 2 == 0 ? 1 : -1;
    for (int s = 1; s <= n; ++s) {
      noise = noise * 1103515245u + 12345u;
      const Ext a = radius(s);
      if (!(a > d)) continue;
      const Ext sense = dpskMode ? trialSign * (a >= mean ? 1 : -1) : (s % 2 == 0 ? 1 : -1);
      const Ext move = sense * 0.45L * (1 + static_cast<Ext>(noise >> 8) / 16777216.0L) * d;
      Real& x = scratch[static_cast<std::size_t>(s - 1)];
      Real& y = scratch[static_cast<std::size_t>(n + s - 1)];
      x = static_cast<Real>(x * (1 + move / a));
      y = static_cast<Real>(y * (1 + move / a));
    }
  }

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
  // The statistics' own roundings, the same in both: far below 1e-13 of the
  // largest value they handle.
  const Ext rounding = 1e-13L * (maxA + minA);
  if (dpskMode) {
    const Real score = analyseManipulationPoints(scratch, n, true).diagramScatter;
    return {score, 3 * d + rounding + 1e-13L * score};
  }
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

ManipulationResult closingTrial(std::span<const Real, kSampleCount> samples, const ToneParams& tone, bool dpskMode,
                                std::span<Real, kWorkSize> scratch, Ext boundScale, bool jitter) {
  const SymbolSumsEstimate e = estimateSymbolSums(samples, tone, scratch, boundScale, jitter);
  // A bound of 0: no diagram, or windows of zeros, exactly the loop's sums.
  if (e.bound == 0 || decisionsCertain(scratch, e.symbolCount, e.bound, dpskMode, false)) {
    return analyseManipulationPoints(scratch, e.symbolCount, dpskMode);
  }
  return literalTrial(samples, tone, dpskMode, scratch);
}

}  // namespace spacing_search_detail

}  // namespace ofdm
