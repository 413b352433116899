// Symbol length search kernel: the search bounds and the normalisation of
// the candidate scores. No console, no files, no analysis state.
#include "timing/baud_search_kernel.h"

#include <algorithm>

namespace ofdm {

BaudSearchBounds baudSearchBounds(int acfExtremumIndex, Real acfExtremum) {
  BaudSearchBounds b;
  const long long x = acfExtremumIndex;
  b.baudSearchFrom = acfExtremumIndex + kBaudSearchOffset;
  // With no extremum beyond j0 (x = 0) the lag would be -1; it is clamped to
  // 0 so that no product reaches below the first sample.
  b.acfLag = std::max(acfExtremumIndex - 1, 0);
  long long to = roundHalfEven(static_cast<Ext>(x) * kBaudSearchSpan);
  if (to - b.baudSearchFrom > kBaudSearchMaxExtent) to = b.baudSearchFrom + kBaudSearchMaxExtent;
  // Below 200 the doubling rule replaces the two rules above, so the range
  // shrinks as x crosses 200 (x = 199: 195 candidates, x = 200: 156).
  if (x < kBaudSearchDoublingBelow) to = 2 * x;
  b.baudSearchTo = static_cast<int>(to);
  // W = Round(|extremum| * lag / 2); the normalised extremum is at most 1 in
  // magnitude, so W <= lag / 2 in use. A value beyond the recording gives no
  // block at all, so saturating it at the recording length changes nothing.
  const long long window = roundHalfEven(std::fabs(static_cast<Ext>(acfExtremum)) * b.acfLag / 2);
  b.window = static_cast<int>(std::clamp<long long>(window, 0, kSampleCount));
  b.blockLimit = kSampleCount - x - b.window;
  b.baudCandidateCount = b.baudSearchTo - b.baudSearchFrom + 1;
  return b;
}

namespace baud_search_detail {

int scoredCandidates(const BaudSearchBounds& b) { return std::clamp(b.baudCandidateCount, 0, kEdgeCandidateSize); }

long long effectiveBlockLimit(const BaudSearchBounds& b) {
  // A block starting at i reads samples i .. i + W - 1 + lag; it must end at
  // kSampleCount at the latest. For x >= 1 the rule i < M = 7850 - x - W
  // already keeps the last index at 7847; only bounds built for a negative
  // index need the second limit.
  const long long lastStart = static_cast<long long>(kSampleCount) - b.window - b.acfLag + 1;
  return std::min(b.blockLimit, lastStart + 1);
}

int finishScores(std::span<Real, kWorkSize> work, int candidates) {
  int best = 1;
  Real m = candidates >= 1 ? std::fabs(work[0]) : Real{0};
  for (int c = 2; c <= candidates; ++c) {
    const Real v = std::fabs(work[static_cast<std::size_t>(c - 1)]);
    if (v > m) {  // ties keep the shorter candidate
      m = v;
      best = c;
    }
  }
  // With W = 0 (|extremum| * lag below 1) no product is summed and every
  // score is 0: the best is then candidate 1 and the scores stay 0 (the
  // search reports that nothing was scored).
  if (m == 0) return best;
  for (int c = 1; c <= candidates; ++c) {
    Real& w = work[static_cast<std::size_t>(c - 1)];
    w = static_cast<Real>(static_cast<Ext>(w) / m);
  }
  return best;
}

}  // namespace baud_search_detail

}  // namespace ofdm
