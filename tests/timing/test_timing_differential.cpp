// The threaded ACF and the fast symbol length search against their literal
// twins: every decision field equal (for the ACF also the grading and every
// plotted pixel), every real value equal (the ACF's bit for bit) or within a
// relative 1e-9,
// over synthesized and degenerate recordings; the recompute rule of the
// search on scores made to disagree in their last bits; and a stop at
// several points of the walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/analysis_state.h"
#include "display/acf_plot.h"
#include "tests/timing/timing_signals.h"
#include "timing/acf_grading.h"
#include "timing/acf_kernel.h"
#include "timing/baud_decision.h"
#include "timing/baud_search_kernel.h"

namespace ofdm {
namespace {

using Samples = OneBasedArray<Real, kSampleCount>;

struct Recording {
  std::string name;
  Samples samples;
  Real rate = 0;  // Hz
};

Samples pattern(Real (*f)(int)) {
  Samples s;
  for (int i = 1; i <= kSampleCount; ++i) s[i] = f(i);
  return s;
}

std::vector<Recording> recordings() {
  std::vector<Recording> all;
  const test::TimingSignal signals[] = {
      {8000, 64, 8, false, 3},    {8000, 144, 16, true, 50},  {9600, 256, 32, false, 250},
      {9600, 224, 32, true, 100}, {20000, 400, 50, false, 7}, {12000, 100, 0, false, 0},
  };
  for (const test::TimingSignal& t : signals) {
    all.push_back({std::to_string(t.rate) + "-" + std::to_string(t.useful) + (t.halfGrid ? "-half" : ""),
                   test::timingRecording(t).samples, static_cast<Real>(t.rate)});
  }
  all.push_back({"silent", Samples{}, 8000});
  all.push_back({"constant", pattern([](int) { return 1.0; }), 8000});
  all.push_back({"impulse", pattern([](int i) { return i == 4000 ? 1000.0 : 0.0; }), 8000});
  all.push_back({"alternating", pattern([](int i) { return i % 2 == 0 ? 1.0 : -1.0; }), 9600});
  all.push_back({"period 100", pattern([](int i) { return std::sin(0.0628318530717958648 * i); }), 8000});
  all.push_back({"loud chirp", pattern([](int i) { return 1e8 * std::sin(0.7 * i + 0.013 * i * i); }), 9600});
  all.push_back({"tiny", pattern([](int i) { return 1e-150 * std::cos(0.3 * i) + 1e-151 * (i % 7); }), 8000});
  return all;
}

void expectClose(Real fast, Real literal, const std::string& what) {
  if (fast == literal) return;
  EXPECT_LE(std::fabs(fast - literal), 1e-9 * std::fabs(literal)) << what << ": " << fast << " vs " << literal;
}

struct AcfRun {
  AcfResult result;
  OneBasedArray<Real, kWorkSize> work;
  std::vector<int> steps;
};

template <class Kernel>
AcfRun runAcf(Kernel kernel, const Recording& r, int stopAt = -1) {
  AcfRun run;
  run.result = kernel(r.samples.span(), r.rate, run.work.span(), [&](int k) {
    run.steps.push_back(k);
    return static_cast<int>(run.steps.size()) != stopAt;
  });
  return run;
}

// What the grading and the ACF plot make of a measurement.
struct AcfOutcome {
  AcfGrading grading;
  AcfPlotGeometry plot;
};

AcfOutcome outcomeOf(const AcfRun& run, Real rate) {
  AnalysisState st;
  st.samplingFrequency = rate;
  std::copy(run.work.begin(), run.work.end(), st.work.begin());
  st.acfExtremum = run.result.acfExtremum;
  st.acfExtremumIndex = run.result.acfExtremumIndex;
  AcfOutcome o;
  o.grading = computeAcfGrading(st.work.span(), st.acfExtremum, st.acfExtremumIndex, rate);
  st.acfGrade = std::string(o.grading.acfGrade);
  o.plot = acfPlotGeometry(st);
  return o;
}

// The grading flags and every plotted pixel and text of two outcomes.
void expectSameOutcome(const AcfOutcome& f, const AcfOutcome& l) {
  EXPECT_EQ(f.grading.acfClearanceGood, l.grading.acfClearanceGood);
  EXPECT_EQ(f.grading.acfLocalPeak, l.grading.acfLocalPeak);
  EXPECT_EQ(f.grading.spectrumShiftSuspected, l.grading.spectrumShiftSuspected);
  EXPECT_EQ(f.grading.acfGrade, l.grading.acfGrade);
  EXPECT_EQ(f.plot.upperCurve, l.plot.upperCurve);
  EXPECT_EQ(f.plot.lowerCurve, l.plot.lowerCurve);
  EXPECT_EQ(f.plot.resultLine, l.plot.resultLine);
}

TEST(AcfDifferential, FastDecidesAndDrawsAsTheLiteralLoopAndStopsAtTheSameLag) {
  for (const Recording& r : recordings()) {
    for (const int stopAt : {-1, 1, 5, 130}) {
      SCOPED_TRACE(r.name + ", stop at step " + std::to_string(stopAt));
      const AcfRun lit = runAcf([](auto&&... a) { return computeAcfLiteral(a...); }, r, stopAt);
      const AcfRun fast = runAcf([](auto&&... a) { return computeAcf(a...); }, r, stopAt);
      EXPECT_EQ(fast.result.completed, lit.result.completed);
      EXPECT_EQ(fast.result.acfLength, lit.result.acfLength);
      EXPECT_EQ(fast.result.pauseTooLong, lit.result.pauseTooLong);
      EXPECT_EQ(fast.result.shortfall, lit.result.shortfall);
      EXPECT_EQ(fast.result.acfExtremumIndex, lit.result.acfExtremumIndex);
      EXPECT_EQ(fast.steps, lit.steps);
      if (!lit.result.completed) continue;  // a stopped measurement is not used
      EXPECT_EQ(fast.result.acfExtremum, lit.result.acfExtremum);
      // Every lag is the literal sum, wherever it was formed.
      for (int k = 1; k <= kWorkSize; ++k) ASSERT_EQ(fast.work[k], lit.work[k]) << "work " << k;
      if (lit.result.pauseTooLong || lit.result.shortfall != AcfShortfall::None) continue;
      expectSameOutcome(outcomeOf(fast, r.rate), outcomeOf(lit, r.rate));
    }
  }
}

// Values made to sit on the decisions' edges: a lag whose magnitude equals
// lag 0's (the pause test passes on equality), two equal peaks beyond 4 ms
// (the lower index wins), a neighbour equal to the extremum (no local
// peak), and values that land exactly on half pixels of the plots: the
// threaded lags must keep every one of them as the loop does.
TEST(AcfDifferential, ValuesOnTheDecisionEdgesKeepTheLoopsDecisions) {
  std::vector<Recording> edges;
  // Period 2 with lag-0 magnitude at every odd lag: |ACF| = 1 everywhere.
  edges.push_back({"alternating 3", pattern([](int i) { return i % 2 == 0 ? 3.0 : -3.0; }), 8000});
  // A period of 80 samples: equal peaks at 80, 160, 240.
  edges.push_back({"period 80", pattern([](int i) { return std::cos(0.0785398163397448310 * i) * 1000.0; }), 8000});
  // Period 40 of +-1 blocks: values of exact multiples of 1/20, so 100 x
  // value is whole or half.
  edges.push_back({"blocks of 20", pattern([](int i) { return ((i - 1) / 20) % 2 == 0 ? 7.0 : -7.0; }), 8000});
  for (const Recording& r : edges) {
    SCOPED_TRACE(r.name);
    const AcfRun lit = runAcf([](auto&&... a) { return computeAcfLiteral(a...); }, r);
    const AcfRun fast = runAcf([](auto&&... a) { return computeAcf(a...); }, r);
    EXPECT_EQ(fast.result.pauseTooLong, lit.result.pauseTooLong);
    EXPECT_EQ(fast.result.acfExtremumIndex, lit.result.acfExtremumIndex);
    EXPECT_EQ(fast.result.acfExtremum, lit.result.acfExtremum);
    if (lit.result.pauseTooLong || lit.result.shortfall != AcfShortfall::None) continue;
    expectSameOutcome(outcomeOf(fast, r.rate), outcomeOf(lit, r.rate));
  }
}

struct SearchRun {
  BaudSearchResult result;
  OneBasedArray<Real, kWorkSize> work;
  OneBasedArray<int, kEdgeCandidateSize> edges;
  long steps = 0;
  int lastLength = 0;
};

template <class Kernel>
SearchRun runSearch(Kernel kernel, const Samples& samples, const BaudSearchBounds& b, long stopAt = -1) {
  SearchRun run;
  run.result = kernel(samples.span(), b, run.work.span(), run.edges.span(), [&](int length) {
    run.lastLength = length;
    return ++run.steps != stopAt;
  });
  return run;
}

// The bounds the stage derives from the ACF, and a few chosen ones.
std::vector<BaudSearchBounds> boundsFor(const Recording& r) {
  std::vector<BaudSearchBounds> all;
  OneBasedArray<Real, kWorkSize> work;
  const AcfResult acf = computeAcfLiteral(r.samples.span(), r.rate, work.span(), [](int) { return true; });
  if (acf.acfExtremumIndex >= kAcfFirstUsableIndex)
    all.push_back(baudSearchBounds(acf.acfExtremumIndex, acf.acfExtremum));
  all.push_back(baudSearchBounds(101, 0.2));
  all.push_back(baudSearchBounds(65, -0.5));
  all.push_back(baudSearchBounds(101, 0.001));  // W = 0
  return all;
}

TEST(BaudSearchDifferential, FastDecidesAsTheLiteralLoop) {
  for (const Recording& r : recordings()) {
    for (const BaudSearchBounds& b : boundsFor(r)) {
      SCOPED_TRACE(r.name + ", from " + std::to_string(b.baudSearchFrom) + ", W " + std::to_string(b.window));
      const SearchRun lit = runSearch([](auto&&... a) { return searchBaudEdgesKernelLiteral(a...); }, r.samples, b);
      const SearchRun fast = runSearch([](auto&&... a) { return searchBaudEdgesKernel(a...); }, r.samples, b);
      ASSERT_TRUE(lit.result.completed);
      ASSERT_TRUE(fast.result.completed);
      EXPECT_EQ(fast.result.bestBaudCandidate, lit.result.bestBaudCandidate);
      EXPECT_EQ(fast.result.scored, lit.result.scored);
      for (int c = 1; c <= kEdgeCandidateSize; ++c) ASSERT_EQ(fast.edges[c], lit.edges[c]) << "edge of " << c;
      for (int c = 1; c <= kWorkSize; ++c) expectClose(fast.work[c], lit.work[c], "score " + std::to_string(c));
      const BaudDecision dl = computeBaudDecision(lit.work.span(), b.baudCandidateCount);
      const BaudDecision df = computeBaudDecision(fast.work.span(), b.baudCandidateCount);
      EXPECT_EQ(df.candidatesAtOne, dl.candidatesAtOne);
      EXPECT_EQ(df.reliable, dl.reliable);
      expectClose(static_cast<Real>(df.r), static_cast<Real>(dl.r), "r");
      // Asked as often as the loop asks: before every block.
      EXPECT_EQ(fast.steps, lit.steps);
    }
  }
}

TEST(BaudSearchDifferential, AStopEndsTheSearchBeforeTheLastLength) {
  const Recording r{"9600", test::timingRecording({9600, 256, 32, false, 250}).samples, 9600};
  const BaudSearchBounds b = baudSearchBounds(257, 0.2);
  for (const long stopAt : {1L, 49L, 5000L}) {
    SCOPED_TRACE(stopAt);
    const SearchRun fast = runSearch([](auto&&... a) { return searchBaudEdgesKernel(a...); }, r.samples, b, stopAt);
    EXPECT_FALSE(fast.result.completed);
    EXPECT_EQ(fast.steps, stopAt);
    EXPECT_LT(fast.lastLength, b.baudSearchTo);
  }
  // A stop after any number of asks shows the length the loop shows there,
  // the last block of a candidate and the first of the next included.
  const SearchRun whole = runSearch([](auto&&... a) { return searchBaudEdgesKernelLiteral(a...); }, r.samples, b);
  for (const long stopAt : {1L, 49L, 5000L, 39104L, 39105L, whole.steps - 1, whole.steps}) {
    SCOPED_TRACE("stop at " + std::to_string(stopAt));
    const SearchRun lit =
        runSearch([](auto&&... a) { return searchBaudEdgesKernelLiteral(a...); }, r.samples, b, stopAt);
    const SearchRun fast = runSearch([](auto&&... a) { return searchBaudEdgesKernel(a...); }, r.samples, b, stopAt);
    EXPECT_EQ(fast.steps, lit.steps);
    EXPECT_EQ(fast.lastLength, lit.lastLength);
    EXPECT_EQ(fast.result.completed, lit.result.completed);
  }
}

// Scores that disagree with the literal ones in their last bits, as the
// fast sums may: settling must find the literal best candidate and its ties.
// On a constant recording many candidates tie exactly; the stand-in fast
// scores push each tie apart by half the bound.
TEST(BaudSearchDifferential, SettlingRestoresTiesThatFastScoresWouldBreak) {
  const Samples samples = pattern([](int) { return 1.0; });
  const BaudSearchBounds b = baudSearchBounds(101, 0.2);
  const SearchRun lit = runSearch([](auto&&... a) { return searchBaudEdgesKernelLiteral(a...); }, samples, b);
  const BaudDecision dl = computeBaudDecision(lit.work.span(), b.baudCandidateCount);
  ASSERT_GE(dl.candidatesAtOne, 2);

  const long long limit = baud_search_detail::effectiveBlockLimit(b);
  const baud_search_detail::WindowSums sums = baud_search_detail::windowSums(samples.span(), b, limit);
  const int candidates = baud_search_detail::scoredCandidates(b);
  std::vector<baud_search_detail::CandidateScore> fast(static_cast<std::size_t>(candidates));
  for (int c = 1; c <= candidates; ++c) {
    auto& s = fast[static_cast<std::size_t>(c - 1)];
    s.found = true;
    s.edge = lit.edges[c];
    s.exact = false;
    s.score =
        std::fabs(baud_search_detail::literalEdgeSum(samples.span(), b, limit, s.edge, b.baudSearchFrom + c - 1)) +
        (c % 2 == 0 ? 0.5L : -0.5L) * sums.boundFor(b.baudSearchFrom + c - 1);
  }
  OneBasedArray<Real, kWorkSize> work;
  const int best =
      baud_search_detail::settleScores(samples.span(), b, limit, sums, lit.edges.span(), fast, work.span());
  EXPECT_EQ(best, lit.result.bestBaudCandidate);
  const BaudDecision df = computeBaudDecision(work.span(), b.baudCandidateCount);
  EXPECT_EQ(df.candidatesAtOne, dl.candidatesAtOne);
  for (int c = 1; c <= candidates; ++c) {
    if (lit.work[c] == 1.0) {
      EXPECT_EQ(work[c], 1.0) << c;
    }
    expectClose(work[c], lit.work[c], "score " + std::to_string(c));
  }
}

// The 0.85 reliability threshold decided within rounding: noise with a burst
// at its start that only the first block of every candidate reads, so that
// every candidate scores nearly alike (r near 1) when the burst dominates,
// while the noise alone gives r near 0.6; the burst's height is chosen by
// bisection so that the literal r lies just above 0.85
// (unreliable). Fast scores within their bound of the literal ones, all of
// them a little low, would put r at or below 0.85; settling must see that r
// is too close to call and make every score literal.
TEST(BaudSearchDifferential, ThresholdWithinRoundingIsDecidedByTheLiteralScores) {
  Samples noise;
  std::mt19937 random(5);
  std::normal_distribution<double> gauss(0.0, 1.0);
  for (int i = 1; i <= kSampleCount; ++i) noise[i] = gauss(random);
  const BaudSearchBounds b = baudSearchBounds(65, 0.2);
  const auto mixed = [&](Real share) {
    Samples m;
    for (int i = 1; i <= kSampleCount; ++i) m[i] = (i <= b.acfLag + b.window ? share : 0) + noise[i];
    return m;
  };
  const auto literalRun = [&](Real share) {
    return runSearch([](auto&&... a) { return searchBaudEdgesKernelLiteral(a...); }, mixed(share), b);
  };
  const auto reliable = [&](const SearchRun& run) {
    return computeBaudDecision(run.work.span(), b.baudCandidateCount).reliable;
  };
  Real reliableAt = 0;
  Real unreliableAt = 100;
  ASSERT_TRUE(reliable(literalRun(reliableAt)));
  ASSERT_FALSE(reliable(literalRun(unreliableAt)));
  for (int i = 0; i < 80; ++i) {
    const Real middle = (unreliableAt + reliableAt) / 2;
    if (middle == unreliableAt || middle == reliableAt) break;
    (reliable(literalRun(middle)) ? reliableAt : unreliableAt) = middle;
  }
  const Samples samples = mixed(unreliableAt);
  const SearchRun lit = literalRun(unreliableAt);
  const BaudDecision dl = computeBaudDecision(lit.work.span(), b.baudCandidateCount);
  ASSERT_EQ(dl.candidatesAtOne, 1);
  ASSERT_FALSE(dl.reliable);

  // Every score but the best 0.9 of its bound low.
  const long long limit = baud_search_detail::effectiveBlockLimit(b);
  const baud_search_detail::WindowSums sums = baud_search_detail::windowSums(samples.span(), b, limit);
  const int candidates = baud_search_detail::scoredCandidates(b);
  std::vector<baud_search_detail::CandidateScore> fast(static_cast<std::size_t>(candidates));
  OneBasedArray<Real, kWorkSize> alone;
  for (int c = 1; c <= candidates; ++c) {
    auto& s = fast[static_cast<std::size_t>(c - 1)];
    const int length = b.baudSearchFrom + c - 1;
    s.found = true;
    s.edge = lit.edges[c];
    s.exact = false;
    s.score = std::fabs(baud_search_detail::literalEdgeSum(samples.span(), b, limit, s.edge, length));
    if (c != lit.result.bestBaudCandidate) s.score -= 0.9L * sums.boundFor(length);
    alone[c] = static_cast<Real>(s.score);
  }
  // The fast scores alone would call it reliable.
  baud_search_detail::finishScores(alone.span(), candidates);
  ASSERT_TRUE(computeBaudDecision(alone.span(), b.baudCandidateCount).reliable);

  OneBasedArray<Real, kWorkSize> work;
  const int best =
      baud_search_detail::settleScores(samples.span(), b, limit, sums, lit.edges.span(), fast, work.span());
  EXPECT_EQ(best, lit.result.bestBaudCandidate);
  const BaudDecision df = computeBaudDecision(work.span(), b.baudCandidateCount);
  EXPECT_FALSE(df.reliable);
  EXPECT_EQ(df.r, dl.r);
  // The whole kernel on the same recording decides as the loop.
  const SearchRun whole = runSearch([](auto&&... a) { return searchBaudEdgesKernel(a...); }, samples, b);
  EXPECT_EQ(computeBaudDecision(whole.work.span(), b.baudCandidateCount).reliable, dl.reliable);
}

}  // namespace
}  // namespace ofdm
