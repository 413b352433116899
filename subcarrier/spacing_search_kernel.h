// Subcarrier spacing search by trial: every spacing from L to H in steps of
// 0.01 Hz demodulates the chosen channel and is scored by the manipulation
// analysis; the spacing whose diagram scatters least wins.
// Pure numeric kernel: no console, no files, no analysis state.
#pragma once

#include <algorithm>
#include <optional>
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

namespace spacing_search_detail {

// A trial as the fast search scores it.
struct TrialScore {
  Real score = 0;  // diagramScatter of the trial
  // How far the literal score can lie from score; 0: score is the literal
  // one (a trial recomputed literally, or a QAM share whose every point is
  // clear of the band limits).
  Ext spread = 0;
};

// One trial exactly as the loop runs it: the symbol sums into scratch and
// the analysis of them.
ManipulationResult literalTrial(std::span<const Real, kSampleCount> samples, const ToneParams& tone, bool dpskMode,
                                std::span<Real, kWorkSize> scratch);

// One trial from phasor sums (computeSymbolSumsPhasor), each point within a
// bound d of its literal magnitude (symbolSumsBound, from the window weights,
// which the search forms once: largestSymbolWeights). DPSK: the score is
// the rms of the deviations of the magnitudes a_s from their mean, and the
// deviations are the orthogonal projection of (a_1 .. a_{N-1}) away from the
// constants, which moves no vector longer: the deviations move by at most
// sqrt(N - 1) d in length, the rms (divided by N) by at most d. The spread
// is d and the roundings of the statistics on both sides. QAM: the bounds
// of the magnitudes move by d, the band limits by 2.34 d; when a point lies
// within 4 d of a limit (or a magnitude could be 0) the trial is recomputed
// literally, otherwise the middle count, and so the score, is the loop's.
TrialScore fastTrial(std::span<const Real, kSampleCount> samples, const ToneParams& tone, bool dpskMode,
                     std::span<Real, kWorkSize> scratch, const SymbolWindowWeights& largest);

}  // namespace spacing_search_detail

// The same search with the same outcome, fast: the trials of a batch are
// scored from phasor sums (fastTrial) on the hardware threads; the calling
// thread asks step(deltaF) once per trial in order, before the trial is
// weighed. When more than one trial of the batch, or a trial and the best so
// far, could have the least literal score (their score minus its spread
// reaches the least score plus spread), those are recomputed literally, and
// the scores are weighed in order. So the best spacing and its ties are the
// loop's; the best score is within its spread of the loop's. The last trial
// weighed is run again by the loop (literalTrial) for `last` and for work,
// which ends as the loop leaves it (all 0 after a stop).
template <class Step>
SpacingSearchResult searchSpacing(std::span<const Real, kSampleCount> samples, ToneParams tone, bool dpskMode,
                                  const SpacingRange& range, std::span<Real, kWorkSize> work, Step&& step) {
  using spacing_search_detail::TrialScore;
  SpacingSearchResult result;
  tone.twoPiFirst = true;  // 2pi (k + shift) deltaF n / fs, in this order
  result.symbolCount = symbolCountFor(tone);
  const SymbolWindowWeights largest = largestSymbolWeights(samples, tone);
  const int workers = workerCount();
  std::vector<OneBasedArray<Real, kWorkSize>> scratch(static_cast<std::size_t>(workers));
  Real bestSpacing = range.lower;  // D
  Ext bestSpread = 0;              // of bestScore: 0 while it is literal
  std::optional<Real> lastWeighed;
  TrialSpacings walk(range);
  std::vector<Real> trials;
  std::vector<TrialScore> scores;
  std::vector<long long> contested;
  const auto trialTone = [&](Real deltaF) {
    ToneParams t = tone;
    t.deltaF = deltaF;
    return t;
  };
  bool stopped = false;
  while (!stopped && walk.nextBatch(trials, kTrialBatch)) {
    const long long count = static_cast<long long>(trials.size());
    scores.assign(trials.size(), TrialScore{});
    const long long weighed = runOrdered(
        count, workers,
        [&](long long i, int slot) {
          scores[static_cast<std::size_t>(i)] = spacing_search_detail::fastTrial(
              samples, trialTone(trials[static_cast<std::size_t>(i)]), dpskMode,
              scratch[static_cast<std::size_t>(slot)].span(), largest);
        },
        [&](long long i) { return step(trials[static_cast<std::size_t>(i)]); }, [](long long) {});
    if (weighed < count) {
      stopped = true;
      result.deltaF = trials[static_cast<std::size_t>(weighed)];
    }
    // Contested: the trials (and the best so far) whose literal score could
    // reach the least literal score there can be, the least score plus
    // spread. A single one is the literal minimum, strictly: every other
    // score minus its spread lies above its score plus spread. Between two
    // or more, the order of the literal scores decides, so those not yet
    // literal are recomputed.
    Ext reach = static_cast<Ext>(result.bestScore) + bestSpread;
    for (long long i = 0; i < weighed; ++i) {
      const TrialScore& t = scores[static_cast<std::size_t>(i)];
      reach = std::min(reach, static_cast<Ext>(t.score) + t.spread);
    }
    contested.clear();
    for (long long i = 0; i < weighed; ++i) {
      const TrialScore& t = scores[static_cast<std::size_t>(i)];
      if (!(static_cast<Ext>(t.score) - t.spread > reach)) contested.push_back(i);
    }
    const bool bestContested = !(static_cast<Ext>(result.bestScore) - bestSpread > reach);
    if (contested.size() + (bestContested ? 1 : 0) > 1) {
      // The best so far, when it is a fast score, goes with the batch's as
      // item -1.
      std::erase_if(contested, [&](long long i) { return scores[static_cast<std::size_t>(i)].spread == 0; });
      if (bestContested && bestSpread != 0) contested.insert(contested.begin(), -1);
      runOrdered(
          static_cast<long long>(contested.size()), workers,
          [&](long long j, int slot) {
            const long long i = contested[static_cast<std::size_t>(j)];
            const Real spacing = i < 0 ? bestSpacing : trials[static_cast<std::size_t>(i)];
            const ManipulationResult m = spacing_search_detail::literalTrial(
                samples, trialTone(spacing), dpskMode, scratch[static_cast<std::size_t>(slot)].span());
            if (i < 0) {
              result.bestScore = m.diagramScatter;
              bestSpread = 0;
            } else {
              scores[static_cast<std::size_t>(i)] = {m.diagramScatter, 0};
            }
          },
          [](long long) { return true; }, [](long long) {});
    }
    for (long long i = 0; i < weighed; ++i) {
      if (scores[static_cast<std::size_t>(i)].score < result.bestScore) {
        result.bestScore = scores[static_cast<std::size_t>(i)].score;
        bestSpread = scores[static_cast<std::size_t>(i)].spread;
        bestSpacing = trials[static_cast<std::size_t>(i)];
      }
    }
    if (weighed > 0) lastWeighed = trials[static_cast<std::size_t>(weighed - 1)];
  }
  std::fill(work.begin(), work.end(), Real{0});
  if (lastWeighed) {
    result.trialScored = true;
    const std::span<Real, kWorkSize> into = stopped ? scratch[0].span() : work;
    result.last = spacing_search_detail::literalTrial(samples, trialTone(*lastWeighed), dpskMode, into);
  }
  if (stopped) return result;
  result.completed = true;
  result.deltaF = bestSpacing;
  return result;
}

}  // namespace ofdm
