// Subcarrier spacing search by trial: every spacing from L to H in steps of
// 0.01 Hz demodulates the chosen channel and is scored by the manipulation
// analysis; the spacing whose diagram scatters least wins.
// Pure numeric kernel: no console, no files, no analysis state.
#pragma once

#include <algorithm>
#include <span>
#include <vector>

#include "core/numbers.h"
#include "core/ordered_workers.h"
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
// value that no longer grows by 0.01 in storage ends the search. One trial
// after the other on the calling thread: the reference searchSpacing is
// held to.
template <class Step>
SpacingSearchResult searchSpacingLiteral(std::span<const Real, kSampleCount> samples, ToneParams tone, bool dpskMode,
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

// The trial spacings in the order the search tries them: from range.lower
// by repeated addition of 0.01 while below range.upper, ending early where
// a value no longer grows in storage. Handed out in batches, each formed
// sequentially before its trials run, so that every trial has the value the
// loop above reaches and a degenerate range cannot hold millions at once.
class TrialSpacings {
 public:
  explicit TrialSpacings(const SpacingRange& range) : trial_(range.lower), upper_(range.upper) {}
  // Replaces batch with up to `most` further trials; false when none is left.
  bool nextBatch(std::vector<Real>& batch, std::size_t most);
  // No trial follows the last batch.
  bool exhausted() const { return !more_ || !(trial_ < upper_); }

 private:
  Real trial_;
  Real upper_;
  bool more_ = true;  // false once a value stopped growing
};

inline constexpr std::size_t kTrialBatch = 1024;  // trials formed ahead at most

// The same search, bit for bit, with the trials spread over the hardware
// threads: each trial demodulates into its thread's own buffer, and its
// score depends on its spacing alone. The calling thread asks
// step(deltaF) once per trial in order, before the trial is weighed, and
// weighs the scores in that order, so the best spacing and its ties are
// the sequential loop's. work ends as the last trial left it (all 0 after
// a stop).
template <class Step>
SpacingSearchResult searchSpacing(std::span<const Real, kSampleCount> samples, ToneParams tone, bool dpskMode,
                                  const SpacingRange& range, std::span<Real, kWorkSize> work, Step&& step) {
  SpacingSearchResult result;
  tone.twoPiFirst = true;  // 2pi (k + shift) deltaF n / fs, in this order
  result.symbolCount = symbolCountFor(tone);
  const int workers = workerCount();
  std::vector<OneBasedArray<Real, kWorkSize>> scratch(static_cast<std::size_t>(workers));
  OneBasedArray<Real, kWorkSize> lastWork;  // the buffer of the last trial
  bool anyTrial = false;
  Real bestSpacing = range.lower;  // D
  TrialSpacings walk(range);
  std::vector<Real> trials;
  std::vector<ManipulationResult> scores;
  while (walk.nextBatch(trials, kTrialBatch)) {
    anyTrial = true;
    const long long count = static_cast<long long>(trials.size());
    const bool lastBatch = walk.exhausted();
    scores.assign(trials.size(), ManipulationResult{});
    const long long weighed = runOrdered(
        count, workers,
        [&](long long i, int slot) {
          ToneParams t = tone;
          t.deltaF = trials[static_cast<std::size_t>(i)];
          const std::span<Real, kWorkSize> own = scratch[static_cast<std::size_t>(slot)].span();
          const int n = computeSymbolSums(samples, t, own);
          scores[static_cast<std::size_t>(i)] = analyseManipulationPoints(own, n, dpskMode);
          if (lastBatch && i == count - 1) std::copy(own.begin(), own.end(), lastWork.begin());
        },
        [&](long long i) { return step(trials[static_cast<std::size_t>(i)]); },
        [&](long long i) {
          result.last = scores[static_cast<std::size_t>(i)];
          result.trialScored = true;
          if (result.last.diagramScatter < result.bestScore) {
            result.bestScore = result.last.diagramScatter;
            bestSpacing = trials[static_cast<std::size_t>(i)];
          }
        });
    if (weighed < count) {
      std::fill(work.begin(), work.end(), Real{0});
      result.deltaF = trials[static_cast<std::size_t>(weighed)];
      return result;
    }
  }
  if (anyTrial) std::copy(lastWork.begin(), lastWork.end(), work.begin());
  result.completed = true;
  result.deltaF = bestSpacing;
  return result;
}

}  // namespace ofdm
