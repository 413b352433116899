// Symbol length search: the bounds rules, ties between candidates, the empty
// window, degenerate extremum indices, and the stage's progress line and
// interruption through the real console.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tests/support/dialogue.h"
#include "tests/timing/timing_signals.h"
#include "timing/baud_decision.h"
#include "timing/baud_search.h"
#include "timing/baud_search_kernel.h"

namespace ofdm {
namespace {

constexpr auto kAlways = [](int) { return true; };

TEST(BaudSearchBounds, DoublingBelow200AndTheCapOf500) {
  struct Case {
    int x;
    Real extremum;
    int from, to, count, lag, window;
    long long blockLimit;
  };
  const Case cases[] = {
      {150, 0.2, 155, 300, 146, 149, 15, 7685},   // 14.9 -> 15
      {199, 0.2, 204, 398, 195, 198, 20, 7631},   // 19.8 -> 20
      {200, 0.2, 205, 360, 156, 199, 20, 7630},   // 1.8 rule: the range shrinks
      {257, 0.2, 262, 463, 202, 256, 26, 7567},   // 462.6 -> 463; W 25.6 -> 26
      {257, -0.2, 262, 463, 202, 256, 26, 7567},  // the sign does not matter
      {700, 0.2, 705, 1205, 501, 699, 70, 7080},  // 1260 capped to from + 500
      {0, 0.0, 5, 0, -4, 0, 0, 7850},             // no extremum: lag clamped to 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "x " << c.x << ", extremum " << c.extremum);
    const BaudSearchBounds b = baudSearchBounds(c.x, c.extremum);
    EXPECT_EQ(b.baudSearchFrom, c.from);
    EXPECT_EQ(b.baudSearchTo, c.to);
    EXPECT_EQ(b.baudCandidateCount, c.count);
    EXPECT_EQ(b.acfLag, c.lag);
    EXPECT_EQ(b.window, c.window);
    EXPECT_EQ(b.blockLimit, c.blockLimit);
  }
}

// Zeros except three pairs of ten ones, each pair 100 samples apart (the
// lag for x = 101): A at 50, B at 170, C at 200. A length of 120 lines A up
// with B in one sum, 150 lines A up with C; no other length in 106..202
// lines up two pairs, so exactly these two tie, with identical sums.
OneBasedArray<Real, kSampleCount> threePairs() {
  OneBasedArray<Real, kSampleCount> s;
  for (int start : {50, 170, 200}) {
    for (int i = start; i < start + 10; ++i) {
      s[i] = 1;
      s[i + 100] = 1;
    }
  }
  return s;
}
constexpr int kPairsX = 101;
constexpr Real kPairsExtremum = 0.2;  // W = 10

TEST(BaudSearch, TiedCandidatesBothScoreOneAndTheShorterIsBest) {
  const auto samples = threePairs();
  const BaudSearchBounds b = baudSearchBounds(kPairsX, kPairsExtremum);
  ASSERT_EQ(b.window, 10);
  OneBasedArray<Real, kWorkSize> work;
  OneBasedArray<int, kEdgeCandidateSize> edges;
  const BaudSearchResult r = searchBaudEdgesKernel(samples.span(), b, work.span(), edges.span(), kAlways);
  ASSERT_TRUE(r.completed);
  const int c120 = 120 - b.baudSearchFrom + 1, c150 = 150 - b.baudSearchFrom + 1;
  EXPECT_EQ(r.bestBaudCandidate, c120);
  for (int c = 1; c <= b.baudCandidateCount; ++c) {
    SCOPED_TRACE(c);
    if (c == c120 || c == c150) {
      EXPECT_EQ(work[c], 1.0);
      EXPECT_EQ(edges[c], 50);
    } else {
      EXPECT_LT(work[c], 1.0);
    }
  }
  EXPECT_EQ(work[b.baudCandidateCount + 1], 0.0);
  EXPECT_EQ(computeBaudDecision(work.span(), b.baudCandidateCount).candidatesAtOne, 2);
}

TEST(BaudSearch, EmptyWindowLeavesEveryScoreZeroAndTheFirstCandidateBest) {
  // |extremum| * lag / 2 = 0.05 rounds to W = 0: nothing is summed, no
  // position ever beats 0, so every candidate keeps the start position x.
  const auto rec = test::timingRecording({8000, 160, 20, false, 55});
  const BaudSearchBounds b = baudSearchBounds(kPairsX, 0.001);
  ASSERT_EQ(b.window, 0);
  OneBasedArray<Real, kWorkSize> work;
  OneBasedArray<int, kEdgeCandidateSize> edges;
  const BaudSearchResult r = searchBaudEdgesKernel(rec.samples.span(), b, work.span(), edges.span(), kAlways);
  ASSERT_TRUE(r.completed);
  EXPECT_EQ(r.bestBaudCandidate, 1);
  for (int c = 1; c <= b.baudCandidateCount; ++c) {
    EXPECT_EQ(work[c], 0.0);
    EXPECT_EQ(edges[c], kPairsX);
  }
  const BaudDecision d = computeBaudDecision(work.span(), b.baudCandidateCount);
  EXPECT_EQ(d.candidatesAtOne, 0);
  EXPECT_FALSE(d.reliable);
}

TEST(BaudSearch, DegenerateExtremaStayInsideTheRecording) {
  // Index 0 (nothing found beyond j0), tiny indices, the last ACF point, and
  // extrema that are huge or not a number: the search must neither read
  // outside the samples nor divide by a zero maximum.
  struct Case {
    int x;
    Real extremum;
  };
  const Case cases[] = {
      {0, 0.0}, {1, 1.0}, {4, 1.0}, {6, 1.0}, {2200, 0.01}, {161, 1e30}, {161, std::numeric_limits<Real>::quiet_NaN()}};
  OneBasedArray<Real, kSampleCount> samples;
  samples.fill(1.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "x " << c.x << ", extremum " << c.extremum);
    const BaudSearchBounds b = baudSearchBounds(c.x, c.extremum);
    OneBasedArray<Real, kWorkSize> work;
    OneBasedArray<int, kEdgeCandidateSize> edges;
    const BaudSearchResult r = searchBaudEdgesKernel(samples.span(), b, work.span(), edges.span(), kAlways);
    EXPECT_TRUE(r.completed);
    EXPECT_GE(r.bestBaudCandidate, 1);
    for (const Real w : work) EXPECT_FALSE(std::isnan(w));
    if (b.baudCandidateCount >= 1 && b.window >= 1 && b.blockLimit > 1) {
      EXPECT_EQ(work[r.bestBaudCandidate], 1.0);
    }
  }
}

TEST(SearchBaudEdgesStage, ShowsTheLastLengthAndStoresTheCandidates) {
  test::ScriptedDialogue d;
  AnalysisState& st = *d.state;
  st.samples = threePairs();
  st.acfExtremumIndex = kPairsX;
  st.acfExtremum = kPairsExtremum;
  st.exitRequested = true;  // cleared by a full search
  searchBaudEdges(d.analyser);

  EXPECT_FALSE(st.exitRequested);
  d.expectScreen({"", " Now let us search the boad long & adges", "", " Processing,   k=  202 from  202",
                  "You may interrupt process for exit by pressing any key"});
  EXPECT_EQ(st.acfLag, 100);
  EXPECT_EQ(st.baudSearchFrom, 106);
  EXPECT_EQ(st.baudCandidateCount, 97);
  EXPECT_EQ(st.bestBaudCandidate, 15);
  EXPECT_EQ(st.edgeCandidates[15], 50);
  EXPECT_EQ(st.work[15], 1.0);
}

TEST(SearchBaudEdgesStage, KeyEndsTheSearchBeforeTheNextBlockAndStaysUnread) {
  test::ScriptedDialogue d;
  AnalysisState& st = *d.state;
  st.samples = test::timingRecording({9600, 256, 32, false, 250}).samples;
  st.acfExtremumIndex = 257;
  st.acfExtremum = 0.2;
  d.keys.afterPolls(3).key('x');
  searchBaudEdges(d.analyser);

  EXPECT_TRUE(st.exitRequested);
  EXPECT_EQ(d.row(4), " Processing,   k=  262 from  463");
  EXPECT_EQ(d.row(5), "You may interrupt process for exit by pressing any key");
  EXPECT_EQ(st.acfLag, 256);
  EXPECT_EQ(st.baudSearchFrom, 262);
  EXPECT_EQ(st.baudCandidateCount, 202);
  ASSERT_TRUE(d.console.keyWaiting());
  EXPECT_EQ(d.console.readKey(), 'x');
}

TEST(SearchBaudEdgesStage, NoScoredCandidateEndsTheRunInsteadOfReportingALength) {
  // W = 0: no candidate is scored. The run must end with a message and a
  // wait, not go on to report candidate 1 and its start position.
  test::ScriptedDialogue d;
  AnalysisState& st = *d.state;
  st.samples = test::timingRecording({8000, 160, 20, false, 55}).samples;
  st.acfExtremumIndex = kPairsX;
  st.acfExtremum = 0.001;
  d.keys.afterPolls(d.kNever).key('z');
  searchBaudEdges(d.analyser);

  EXPECT_TRUE(st.exitRequested);
  d.expectScreen({"No boad long candidate correlates: the boad long can not be measured", "Press any key for exit"});
  ASSERT_TRUE(d.console.keyWaiting());
  EXPECT_EQ(d.console.readKey(), 'z');
}

}  // namespace
}  // namespace ofdm
