// Symbol length and first-edge search: every candidate length L above the
// ACF lag and every edge position within the first L samples is scored by
// the correlation of the first W samples of each symbol with the samples
// acfLag later. Pure numeric kernel: no console, no files, no analysis state.
#pragma once

#include <cmath>
#include <span>
#include <vector>

#include "core/numbers.h"
#include "core/ordered_workers.h"

namespace ofdm {

inline constexpr int kBaudSearchOffset = 5;           // samples: shortest candidate is x + 5
inline constexpr Ext kBaudSearchSpan = 1.8L;          // longest candidate, times x
inline constexpr int kBaudSearchMaxExtent = 500;      // samples: cap of to - from
inline constexpr int kBaudSearchDoublingBelow = 200;  // for x below this, to = 2x

struct BaudSearchBounds {
  int acfLag = 0;              // samples: useful symbol length, x - 1 (never negative)
  int baudSearchFrom = 0;      // samples: shortest candidate length
  int baudSearchTo = 0;        // samples: longest candidate length
  int window = 0;              // W, samples correlated at the start of each symbol
  long long blockLimit = 0;    // M: block starts stay below it
  int baudCandidateCount = 0;  // as the rule gives it; < 1 means no candidate
};

// Bounds for the ACF extremum acfExtremum at work index x (any 16-bit value
// is accepted: W saturates, and the lag is clamped to 0 when x < 1).
BaudSearchBounds baudSearchBounds(int acfExtremumIndex, Real acfExtremum);

struct BaudSearchResult {
  bool completed = false;     // false: the step callable stopped the search
  int bestBaudCandidate = 0;  // 1-based; 1 when no candidate scores above 0
  // False when no candidate was scored or every score is 0 (W = 0, or no
  // product of any window differs from 0): bestBaudCandidate and the edges
  // are then no measurement.
  bool scored = false;
};

namespace baud_search_detail {

// Candidates actually scored: the count clipped to the edge table.
int scoredCandidates(const BaudSearchBounds& b);
// Block starts i must stay below this so that every product stays within
// samples 1..kSampleCount: M itself for every x >= 1, lower only for the
// degenerate bounds of an extremum index below 1.
long long effectiveBlockLimit(const BaudSearchBounds& b);
// Picks the best candidate from the raw scores in work and divides them by
// its score; all 0 stays all 0.
int finishScores(std::span<Real, kWorkSize> work, int candidates);

// Adds the W products of one block, x[j] y[j] for j = 0..W-1, to the running
// sum, each product and each sum in extended precision, in index order.
inline Ext addBlock(Ext sum, const Real* x, const Real* y, int window) {
  for (int j = 0; j < window; ++j) sum += static_cast<Ext>(x[j]) * static_cast<Ext>(y[j]);
  return sum;
}

// The literal score sum of edge position s for candidate length L: one
// running sum over the blocks s, s + L, ... below the limit.
Ext literalEdgeSum(std::span<const Real, kSampleCount> samples, const BaudSearchBounds& b, long long limit, int s,
                   int length);

// What the fast search forms once for all candidates.
struct WindowSums {
  // sums[i - 1]: the W lag products of the block that starts at sample i,
  // summed in index order, for every start i below the limit.
  std::vector<Ext> sums;
  // u A (1 + 2^-20): the unit roundoff of the extended sums times the sum A
  // of |product| over every product any block reads (see windowSums).
  Ext perRounding = 0;
  int window = 0;       // W
  long long limit = 0;  // block starts stay below it
  bool silent = false;  // every product is 0: every sum of either kind is 0
  bool usable = true;   // false: a product is not finite; only the literal loop is safe

  // Bound on |fast score sum - literal score sum| for every edge position of
  // candidate length L (derived at windowSums). Never grows with L, so the
  // shortest candidate's bound holds for all of them.
  Ext boundFor(int length) const {
    const long long blocks = limit > 1 && length > 0 ? (limit - 1 + length - 1) / length : 0;
    const long long products = blocks * window;
    return static_cast<Ext>(products + window + blocks) * perRounding;
  }
};
WindowSums windowSums(std::span<const Real, kSampleCount> samples, const BaudSearchBounds& b, long long limit);

// The fast score sum of edge position s for candidate length L: the window
// sums of its blocks, added in block order; within sums.boundFor(length) of
// literalEdgeSum.
inline Ext fastEdgeSum(const WindowSums& sums, long long limit, int s, int length) {
  Ext sum = 0;
  for (long long i = s; i < limit; i += length) sum += sums.sums[static_cast<std::size_t>(i - 1)];
  return sum;
}

// The best edge of one candidate length from the window sums. `exact`: the
// score is the literal loop's (it was recomputed); otherwise it lies within
// the bound of it, and the edge is the literal one either way.
struct CandidateScore {
  bool found = false;  // some position scored above 0: edge is the best one
  int edge = 0;
  Ext score = 0;
  bool exact = true;
};
CandidateScore scoreCandidate(std::span<const Real, kSampleCount> samples, const BaudSearchBounds& b, long long limit,
                              const WindowSums& sums, int length);

// Stores the scores into work, recomputes by the literal loop every score
// that could decide the best candidate, its ties, or the 0.85 reliability
// threshold, and normalises as finishScores does. Returns the best
// candidate.
int settleScores(std::span<const Real, kSampleCount> samples, const BaudSearchBounds& b, long long limit,
                 const WindowSums& sums, std::span<const int, kEdgeCandidateSize> edges,
                 std::vector<CandidateScore>& scores, std::span<Real, kWorkSize> work);

}  // namespace baud_search_detail

// Scores every candidate into work[c - 1] (normalised so that the best is 1)
// and its best first edge (1..L) into edgeCandidates[c - 1]; every other
// entry of both is set to 0. samples is 0-based (recording sample i is
// samples[i - 1]). step(L) is called before every block of W products with
// the candidate length being scored; returning false stops the search at
// once (completed false, results incomplete). Every candidate, position and
// block in turn, on the calling thread: the reference searchBaudEdgesKernel
// is held to.
template <class Step>
BaudSearchResult searchBaudEdgesKernelLiteral(std::span<const Real, kSampleCount> samples, const BaudSearchBounds& b,
                                              std::span<Real, kWorkSize> work,
                                              std::span<int, kEdgeCandidateSize> edgeCandidates, Step&& step) {
  BaudSearchResult result;
  for (Real& w : work) w = 0;
  for (int& e : edgeCandidates) e = 0;
  const int candidates = baud_search_detail::scoredCandidates(b);
  const long long limit = baud_search_detail::effectiveBlockLimit(b);
  const int window = b.window;
  const Real* base = samples.data();

  // The best position is kept across candidates: a candidate on which no
  // position gives a non-zero sum records the previous candidate's (for the
  // first one, x = acfLag + 1).
  int p = b.acfLag + 1;
  for (int c = 1; c <= candidates; ++c) {
    const int length = b.baudSearchFrom + c - 1;  // L
    Ext best = 0;
    for (int s = 1; s <= length; ++s) {
      Ext sum = 0;
      // One running sum over all blocks, added in index order.
      for (long long i = s; i < limit; i += length) {
        if (!step(length)) return result;
        sum = baud_search_detail::addBlock(sum, base + (i - 1), base + (i - 1 + b.acfLag), window);
      }
      // Strictly greater: ties keep the smaller s.
      if (std::fabs(sum) > best) {
        best = std::fabs(sum);
        p = s;
      }
    }
    edgeCandidates[static_cast<std::size_t>(c - 1)] = p;
    work[static_cast<std::size_t>(c - 1)] = static_cast<Real>(best);
  }
  result.bestBaudCandidate = baud_search_detail::finishScores(work, candidates);
  result.scored = candidates >= 1 && work[static_cast<std::size_t>(result.bestBaudCandidate - 1)] != 0;
  result.completed = true;
  return result;
}

// The same search with the same decisions: the W products of every block
// start are summed once (windowSums), so a position's score only adds up
// its blocks' window sums, and the candidates run on the hardware threads.
// The order of the additions differs from the literal loop, so a score may
// differ in its last bits; wherever that could change a decision (the best
// edge and its ties, the best candidate and its ties, the 0.85 threshold)
// the literal sum is formed instead, and the decision is the literal one.
// step(L) is called on the calling thread as the loop calls it, before every
// block of every edge position, candidate after candidate; returning false
// stops at once (completed false, results incomplete).
template <class Step>
BaudSearchResult searchBaudEdgesKernel(std::span<const Real, kSampleCount> samples, const BaudSearchBounds& b,
                                       std::span<Real, kWorkSize> work,
                                       std::span<int, kEdgeCandidateSize> edgeCandidates, Step&& step) {
  using baud_search_detail::CandidateScore;
  const long long limit = baud_search_detail::effectiveBlockLimit(b);
  const baud_search_detail::WindowSums sums = baud_search_detail::windowSums(samples, b, limit);
  if (!sums.usable) return searchBaudEdgesKernelLiteral(samples, b, work, edgeCandidates, step);
  BaudSearchResult result;
  for (Real& w : work) w = 0;
  for (int& e : edgeCandidates) e = 0;
  const int candidates = baud_search_detail::scoredCandidates(b);
  std::vector<CandidateScore> scores(static_cast<std::size_t>(candidates));
  int p = b.acfLag + 1;  // kept across candidates, as in the literal loop
  const long long done = runOrdered(
      candidates, workerCount(),
      [&](long long i, int) {
        scores[static_cast<std::size_t>(i)] =
            baud_search_detail::scoreCandidate(samples, b, limit, sums, b.baudSearchFrom + static_cast<int>(i));
      },
      [&](long long i) {
        // As often as the loop asks: once before each block of each edge
        // position, so that a key stops the search after the same block.
        const int length = b.baudSearchFrom + static_cast<int>(i);
        for (long long s = 1; s <= length && s < limit; ++s) {
          for (long long blocks = (limit - s + length - 1) / length; blocks > 0; --blocks) {
            if (!step(length)) return false;
          }
        }
        return true;
      },
      [&](long long i) {
        const CandidateScore& c = scores[static_cast<std::size_t>(i)];
        if (c.found) p = c.edge;
        edgeCandidates[static_cast<std::size_t>(i)] = p;
      });
  if (done < candidates) return result;
  result.bestBaudCandidate = baud_search_detail::settleScores(samples, b, limit, sums, edgeCandidates, scores, work);
  result.scored = candidates >= 1 && work[static_cast<std::size_t>(result.bestBaudCandidate - 1)] != 0;
  result.completed = true;
  return result;
}

}  // namespace ofdm
