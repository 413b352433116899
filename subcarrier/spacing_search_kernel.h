// Subcarrier spacing search by trial: every spacing from L to H in steps of
// 0.01 Hz demodulates the chosen channel and is scored by the manipulation
// analysis; the spacing whose diagram scatters least wins.
// Pure numeric kernel: no console, no files, no analysis state.
#pragma once

#include <algorithm>
#include <span>

#include "core/numbers.h"
#include "subcarrier/demodulation_kernel.h"
#include "subcarrier/manipulation_analysis_kernel.h"

namespace ofdm {

inline constexpr Ext kSpacingStep = 0.01L;          // Hz between trials
inline constexpr Ext kLagShorter = 0.75L;           // samples: H comes from a useful length this much shorter
inline constexpr Ext kLagLonger = 1.25L;            // samples: L from one this much longer
inline constexpr Ext kMinSpacingRange = 0.1L;       // Hz: a narrower range is widened upwards
inline constexpr Real kSpacingStartScore = 100000;  // a trial must score below this to count

struct SpacingRange {
  Real lower = 0;  // Hz: L, the first trial
  Real upper = 0;  // Hz: H, trials stay strictly below it
};

// L = Round(fs 100 / (acfLag + 1.25)) / 100 and H = Round(fs 100 /
// (acfLag - 0.75)) / 100 (halves to even), H raised to L + 0.1 when the
// range is narrower. samplingFrequency in Hz, acfLag in samples (> 0 for a
// meaningful range; 0 gives a negative H and so the widened range).
SpacingRange spacingSearchRange(Real samplingFrequency, int acfLag);

// The trial after deltaF: deltaF + 0.01 added in extended precision and
// stored, so the trials accumulate the stored value's rounding as they go.
Real nextTrialSpacing(Real deltaF);

struct SpacingSearchResult {
  bool completed = false;    // false: the step callable stopped the search
  Real deltaF = 0;           // Hz: the best spacing; the spacing under trial when stopped
  int symbolCount = 0;       // N of every trial
  bool trialScored = false;  // some trial ran the analysis: `last` holds its result
  ManipulationResult last;   // verdict and score of the last trial, not the best one
  Real bestScore = kSpacingStartScore;
};

// Tries spacings from range.lower while below range.upper on the channel of
// `tone` (its deltaF is ignored), in the evaluation mode dpskMode. For each
// trial work is cleared, step(deltaF) is asked whether to go on (false:
// stop at once, work all 0), then the raw symbol sums go to the analysis as
// they are. A strictly lower score wins, so equal scores keep the earlier,
// lower spacing; when no trial scores below 100000 the result is L. A trial
// value that no longer grows by 0.01 in storage ends the search.
template <class Step>
SpacingSearchResult searchSpacing(std::span<const Real, kSampleCount> samples, ToneParams tone, bool dpskMode,
                                  const SpacingRange& range, std::span<Real, kWorkSize> work, Step&& step) {
  SpacingSearchResult result;
  tone.twoPiFirst = true;  // 2pi (k + shift) deltaF n / fs, in this order
  result.symbolCount = symbolCountFor(tone);
  Real bestSpacing = range.lower;  // D
  Real trial = range.lower;
  while (trial < range.upper) {
    std::fill(work.begin(), work.end(), Real{0});
    if (!step(trial)) {
      result.deltaF = trial;
      return result;
    }
    tone.deltaF = trial;
    const int n = computeSymbolSums(samples, tone, work);
    result.last = analyseManipulationPoints(work, n, dpskMode);
    result.trialScored = true;
    if (result.last.diagramScatter < result.bestScore) {
      result.bestScore = result.last.diagramScatter;
      bestSpacing = trial;
    }
    const Real next = nextTrialSpacing(trial);
    if (!(next > trial)) break;
    trial = next;
  }
  result.completed = true;
  result.deltaF = bestSpacing;
  return result;
}

}  // namespace ofdm
