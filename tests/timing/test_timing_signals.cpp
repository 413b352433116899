// Properties of the timing kernels on synthesized cyclic-prefix recordings:
// the ACF extremum lies at the useful length with the sign of the prefix
// copy, and the search finds the symbol length and an edge inside the prefix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/number_format.h"
#include "input/normalisation_kernel.h"
#include "input/recording_parser.h"
#include "tests/support/dialogue.h"
#include "tests/timing/timing_signals.h"
#include "timing/acf.h"
#include "timing/acf_grading.h"
#include "timing/acf_kernel.h"
#include "timing/baud_decision.h"
#include "timing/baud_search.h"
#include "timing/baud_search_kernel.h"

namespace ofdm {
namespace {

using test::TimingSignal;

constexpr auto kAlways = [](int) { return true; };

TEST(TimingOnSignals, FindsUsefulLengthSymbolLengthAndFirstEdge) {
  const TimingSignal cases[] = {
      // Prefixes short against the number of symbols: a length one sample
      // off drifts one sample per symbol and leaves the prefix within the
      // recording, so only the true length keeps every window in it. (With
      // a long prefix the neighbouring lengths score alike, by chance.)
      {8000, 160, 20, false, 55}, {8000, 160, 20, true, 123},   {9600, 256, 32, false, 250},
      {9600, 256, 32, true, 17},  {12000, 240, 30, false, 301}, {12000, 240, 30, true, 77},
  };
  for (const TimingSignal& t : cases) {
    SCOPED_TRACE(testing::Message() << t.rate << " Hz, U " << t.useful << ", G " << t.prefix
                                    << (t.halfGrid ? ", half grid" : ""));
    const test::TimingRecording rec = test::timingRecording(t);
    OneBasedArray<Real, kWorkSize> work;
    const AcfResult acf = computeAcf(rec.samples.span(), t.rate, work.span(), kAlways);
    ASSERT_TRUE(acf.completed);
    ASSERT_FALSE(acf.pauseTooLong);
    EXPECT_EQ(acf.acfExtremumIndex - 1, t.useful);
    // The prefix is a copy (integer grid) or an inverted copy (half grid).
    EXPECT_EQ(acf.acfExtremum < 0, t.halfGrid);
    EXPECT_NEAR(std::fabs(acf.acfExtremum), static_cast<double>(t.prefix) / rec.symbolLength, 0.05);

    const BaudSearchBounds b = baudSearchBounds(acf.acfExtremumIndex, acf.acfExtremum);
    OneBasedArray<int, kEdgeCandidateSize> edges;
    const BaudSearchResult s = searchBaudEdgesKernel(rec.samples.span(), b, work.span(), edges.span(), kAlways);
    ASSERT_TRUE(s.completed);
    EXPECT_EQ(b.baudSearchFrom + s.bestBaudCandidate - 1, rec.symbolLength);
    // Every window of W samples that lies wholly inside the prefix correlates
    // perfectly; the edge must be the start of one of them.
    const int edge = edges[s.bestBaudCandidate];
    EXPECT_GE(edge, rec.firstEdge);
    EXPECT_LE(edge, rec.firstEdge + t.prefix - b.window);
    const BaudDecision d = computeBaudDecision(work.span(), b.baudCandidateCount);
    EXPECT_EQ(d.candidatesAtOne, 1);
    EXPECT_TRUE(d.reliable) << "r = " << static_cast<double>(d.r);
  }
}

TEST(TimingOnSignals, SilentRecordingsRunThroughEveryKernelAtAnyRate) {
  // All zeros: the lag-0 value is 0, so the measurement reports the whole
  // recording as one pause (at a rate without any lag beyond 4 ms, the rate
  // is reported and nothing measured). Were the later kernels run anyway, nothing stands
  // out beyond j0, the search has no candidate and the decision nothing to
  // accept; no step may divide by zero or leave a value that is not a number.
  const Real rates[] = {0, 10, 100, 8000, 65535};
  const OneBasedArray<Real, kSampleCount> silence;
  for (const Real rate : rates) {
    SCOPED_TRACE(rate);
    OneBasedArray<Real, kWorkSize> work;
    const AcfResult acf = computeAcf(silence.span(), rate, work.span(), kAlways);
    EXPECT_TRUE(acf.completed);
    const bool measured = acfSearchStartFor(rate) < acfLengthFor(rate);
    EXPECT_EQ(acf.pauseTooLong, measured);
    EXPECT_EQ(acf.shortfall, measured ? AcfShortfall::None : AcfShortfall::RateTooLow);
    EXPECT_EQ(acf.acfExtremumIndex, 0);
    EXPECT_EQ(acf.acfExtremum, 0.0);
    for (const Real w : work) ASSERT_EQ(w, 0.0);
    const AcfGrading g = computeAcfGrading(work.span(), acf.acfExtremum, acf.acfExtremumIndex, rate);
    EXPECT_EQ(g.acfGrade, kGradeBad);
    const BaudSearchBounds b = baudSearchBounds(acf.acfExtremumIndex, acf.acfExtremum);
    OneBasedArray<int, kEdgeCandidateSize> edges;
    const BaudSearchResult s = searchBaudEdgesKernel(silence.span(), b, work.span(), edges.span(), kAlways);
    EXPECT_TRUE(s.completed);
    EXPECT_FALSE(s.scored);
    EXPECT_EQ(s.bestBaudCandidate, 1);
    EXPECT_FALSE(computeBaudDecision(work.span(), b.baudCandidateCount).reliable);
  }
}

TEST(TimingOnSignals, LargestTextValuesKeepEverySumFinite) {
  // A cyclic-prefix recording scaled to the largest accepted magnitude must
  // time exactly as at its ordinary level: no square or lag product may
  // overflow on the way.
  const test::TimingRecording rec = test::timingRecording({8000, 160, 20, false, 55});
  Real peak = 0;
  for (const Real v : rec.samples) peak = std::max(peak, std::fabs(v));
  const Ext scale = 0x1.fffffffffep126L / peak * (1 - 1e-12L);
  std::string text = "8000\n";
  for (const Real v : rec.samples) text += formatScientific23(v * scale) + "\n";
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  MemoryBytes in(bytes);
  const ParsedRecording big = parseTextRecording(in);
  ASSERT_TRUE(big.complete);

  auto timing = [](std::span<const Real> values) {
    OneBasedArray<Real, kSampleCount> samples;
    std::copy(values.begin(), values.end(), samples.begin());
    normaliseInPlace(samples.span());
    for (const Real v : samples) EXPECT_TRUE(std::isfinite(v));
    OneBasedArray<Real, kWorkSize> work;
    const AcfResult acf = computeAcf(samples.span(), 8000, work.span(), [](int) { return true; });
    EXPECT_FALSE(acf.pauseTooLong);
    for (const Real w : work) EXPECT_TRUE(std::isfinite(w));
    const BaudSearchBounds b = baudSearchBounds(acf.acfExtremumIndex, acf.acfExtremum);
    OneBasedArray<int, kEdgeCandidateSize> edges;
    const BaudSearchResult s =
        searchBaudEdgesKernel(samples.span(), b, work.span(), edges.span(), [](int) { return true; });
    EXPECT_TRUE(s.scored);
    for (const Real w : work) EXPECT_TRUE(std::isfinite(w));
    return std::pair{acf.acfExtremumIndex, b.baudSearchFrom + s.bestBaudCandidate - 1};
  };
  const auto ordinary = timing(rec.samples.span());
  EXPECT_EQ(ordinary, std::pair(161, 180));
  EXPECT_EQ(timing(big.samples), ordinary);
}

TEST(TimingOnSignals, StagesMeasureAndReportTheSymbolLength) {
  test::ScriptedDialogue d;
  const test::TimingRecording rec = test::timingRecording({9600, 224, 32, false, 100});
  AnalysisState& st = *d.state;
  st.samples = rec.samples;
  st.samplingFrequency = 9600;
  // The answer to the report comes only once the computations are over.
  d.keys.afterPolls(100'000'000).key('c');
  measureAcf(d.analyser);
  ASSERT_FALSE(st.exitRequested);
  gradeAcf(d.analyser);
  searchBaudEdges(d.analyser);
  ASSERT_FALSE(st.exitRequested);
  decideBaudLength(d.analyser);

  EXPECT_FALSE(st.exitRequested);
  EXPECT_EQ(st.acfLag, 224);
  EXPECT_EQ(st.baudLength, 256);
  EXPECT_EQ(st.initialBaudLength, 256);
  EXPECT_EQ(st.initialFirstBaudEdge, st.firstBaudEdge);
  EXPECT_EQ(st.initialAcfLag, 224);
  EXPECT_GE(st.firstBaudEdge, rec.firstEdge);
  EXPECT_LE(st.firstBaudEdge, rec.firstEdge + 32);
  d.expectScreen({"", " Now let us search the boad long & adges", "", " Processing,   k=  405 from  405",
                  "You may interrupt process for exit by pressing any key", "", "", "", "",
                  "  Boad long=  256 samples or  26.667 msec", "",
                  " The first boad edge is on   " + std::to_string(st.firstBaudEdge) + "-th sample", "",
                  "Press \"E\" for exit or any other key for continue"});
}

}  // namespace
}  // namespace ofdm
