// Symbol length search kernel: the search bounds and the normalisation of
// the candidate scores. No console, no files, no analysis state.
#include "timing/baud_search_kernel.h"

#include <algorithm>
#include <limits>

#include "core/bound_scale.h"
#include "timing/baud_decision_kernel.h"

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

Ext literalEdgeSum(std::span<const Real, kSampleCount> samples, const BaudSearchBounds& b, long long limit, int s,
                   int length) {
  const Real* base = samples.data();
  Ext sum = 0;
  for (long long i = s; i < limit; i += length) {
    sum = addBlock(sum, base + (i - 1), base + (i - 1 + b.acfLag), b.window);
  }
  return sum;
}

namespace {

// Unit roundoff of the extended sums and of the stored reals.
constexpr Ext kExtRoundoff = std::numeric_limits<Ext>::epsilon() / 2;
constexpr Ext kRealEpsilon = std::numeric_limits<Real>::epsilon();

}  // namespace

WindowSums windowSums(std::span<const Real, kSampleCount> samples, const BaudSearchBounds& b, long long limit) {
  WindowSums w;
  const Real* base = samples.data();
  const long long starts = std::max<long long>(limit - 1, 0);  // block starts 1 .. limit - 1
  w.sums.resize(static_cast<std::size_t>(starts));
  // The products of the recording once, as the literal loop forms them.
  const long long products = starts > 0 ? starts + b.window - 1 : 0;
  std::vector<Ext> q(static_cast<std::size_t>(products));
  Ext magnitude = 0;  // sum of |q| over every product any block reads
  for (long long m = 1; m <= products; ++m) {
    const Ext v = static_cast<Ext>(base[m - 1]) * static_cast<Ext>(base[m - 1 + b.acfLag]);
    q[static_cast<std::size_t>(m - 1)] = v;
    magnitude += std::fabs(v);
  }
  for (long long i = 1; i <= starts; ++i) {
    Ext sum = 0;
    for (int j = 0; j < b.window; ++j) sum += q[static_cast<std::size_t>(i - 1 + j)];
    w.sums[static_cast<std::size_t>(i - 1)] = sum;
  }
  // The bound, for one edge position of candidate length L with b blocks of
  // W products, n = b W products in all, whose magnitudes sum to A_s <= A
  // (the blocks of a position do not overlap, since L > lag >= 2 W). Both
  // sides add the same extended products, only grouped differently; u is
  // the unit roundoff of the extended sums and every addition to 0 is
  // exact. With gamma_k = k u / (1 - k u):
  // - the literal running sum makes n - 1 roundings of partials of at most
  //   A_s: within gamma_(n-1) A_s of the exact sum;
  // - the fast one makes W - 1 roundings in each window (within
  //   gamma_(W-1) A_w of the window's exact sum, the A_w adding up to A_s),
  //   then b - 1 roundings adding b window sums whose magnitudes sum to at
  //   most A_s (1 + gamma_(W-1)): within (gamma_(W-1) + gamma_(b-1) (1 +
  //   gamma_(W-1))) A_s of the exact sum.
  // So |fast - literal| <= (n + W + b - 3) u A_s to a factor 1 + 1e-15 (n u
  // < 5e-16). A as formed here is within gamma_7850 of the exact sum of
  // |product|. The bound is (n + W + b) u A (1 + 2^-20): the factor covers
  // those second-order terms and the rounding of the bound itself; the 3 u A
  // beyond the first-order terms cover the rounding of the one subtraction
  // each test with the bound makes (at most u |score| <= u A). b is that of
  // position s = 1, the most any position of L has.
  w.perRounding = scaledBound(kExtRoundoff * (1 + 0x1p-20L) * magnitude);
  w.window = b.window;
  w.limit = limit;
  w.silent = magnitude == 0;
  w.usable = std::isfinite(magnitude);
  return w;
}

CandidateScore scoreCandidate(std::span<const Real, kSampleCount> samples, const BaudSearchBounds& b, long long limit,
                              const WindowSums& sums, int length) {
  CandidateScore c;
  // No product differs from 0: every literal sum is 0 too, so no position
  // scores and the edge of the previous candidate is kept.
  if (sums.silent) return c;
  std::vector<Ext> magnitudes(static_cast<std::size_t>(length));
  Ext top = 0;
  int topEdge = 0;
  for (int s = 1; s <= length; ++s) {
    const Ext v = std::fabs(fastEdgeSum(sums, limit, s, length));
    magnitudes[static_cast<std::size_t>(s - 1)] = v;
    if (v > top) {
      top = v;
      topEdge = s;
    }
  }
  // The literal best position scores at least its literal maximum, so its
  // fast score lies within 2 bounds of the fast maximum; every position
  // below that is strictly beaten in the literal loop too.
  const Ext bound = sums.boundFor(length);
  const Ext contestedFrom = top - 2 * bound;
  int contested = 0;
  for (const Ext v : magnitudes) contested += v >= contestedFrom ? 1 : 0;
  if (contested == 1 && top > bound) {
    // One position stands out and its literal sum cannot be 0: it is the
    // literal best edge.
    c.found = true;
    c.edge = topEdge;
    c.score = top;
    c.exact = false;
    return c;
  }
  // Close scores (or none above the bound): the literal loop decides among
  // the contested positions, in increasing s, strictly greater winning.
  for (int s = 1; s <= length; ++s) {
    if (magnitudes[static_cast<std::size_t>(s - 1)] < contestedFrom) continue;
    const Ext v = std::fabs(literalEdgeSum(samples, b, limit, s, length));
    if (v > c.score) {
      c.score = v;
      c.edge = s;
      c.found = true;
    }
  }
  return c;
}

int settleScores(std::span<const Real, kSampleCount> samples, const BaudSearchBounds& b, long long limit,
                 const WindowSums& sums, std::span<const int, kEdgeCandidateSize> edges,
                 std::vector<CandidateScore>& scores, std::span<Real, kWorkSize> work) {
  const int candidates = static_cast<int>(scores.size());
  auto recompute = [&](int c) {
    CandidateScore& s = scores[static_cast<std::size_t>(c - 1)];
    if (s.exact) return;
    s.score =
        std::fabs(literalEdgeSum(samples, b, limit, edges[static_cast<std::size_t>(c - 1)], b.baudSearchFrom + c - 1));
    s.exact = true;
  };
  auto store = [&] {
    for (int c = 1; c <= candidates; ++c) {
      work[static_cast<std::size_t>(c - 1)] = static_cast<Real>(scores[static_cast<std::size_t>(c - 1)].score);
    }
  };
  store();
  Ext top = 0;
  for (int c = 1; c <= candidates; ++c) top = std::max<Ext>(top, work[static_cast<std::size_t>(c - 1)]);
  // A stored fast score lies within the sum bound (the shortest candidate's,
  // the largest) plus the rounding of both scores to a Real of the stored
  // literal one.
  const Ext sumBound = sums.boundFor(std::max(b.baudSearchFrom, 1));
  const Ext storedBound = sumBound + 2 * kRealEpsilon * (top + sumBound);
  // Every candidate that could be the literal best or tie with it gets its
  // literal score; the others lie strictly below the literal best.
  for (int c = 1; c <= candidates; ++c) {
    if (static_cast<Ext>(work[static_cast<std::size_t>(c - 1)]) >= top - 2 * storedBound) recompute(c);
  }
  store();
  int best = finishScores(work, candidates);
  const BaudDecision d = computeBaudDecision(work, b.baudCandidateCount);
  bool anyFast = false;
  for (const CandidateScore& s : scores) anyFast = anyFast || !s.exact;
  const Real m = candidates >= 1 ? static_cast<Real>(scores[static_cast<std::size_t>(best - 1)].score) : Real{0};
  if (d.candidatesAtOne == 1 && anyFast && m > 0) {
    // A normalised fast score is off by at most delta (the stored bound over
    // the best score, plus the rounding of both quotients); the mean of the
    // squares then by delta (2 + delta), and r, near 0.85, by at most twice
    // that over 0.85. Within that of the threshold every score is made
    // literal, so the reliability is the literal one.
    const Ext delta = storedBound / m + 2 * kRealEpsilon;
    const Ext meanSquares = delta * (2 + delta) + kExtRoundoff * 16;
    const Ext margin = 2 * meanSquares / kReliabilityLimit + kExtRoundoff * 16;
    if (std::fabs(d.r - kReliabilityLimit) <= margin) {
      for (int c = 1; c <= candidates; ++c) recompute(c);
      store();
      best = finishScores(work, candidates);
    }
  }
  return best;
}

}  // namespace baud_search_detail

}  // namespace ofdm
