// The bounds, the step and the trial values of the spacing search. The
// trial loops are templates in the header, so the stage's progress
// callable inlines.
// No console, no files.
#include "subcarrier/spacing_search_kernel.h"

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

}  // namespace ofdm
