// Every fast or threaded kernel against its literal twin on the recordings
// the benchmarks time (bench/bench_recordings.h): the same decisions from
// the ACF to the long spectrum, in one pass as the analyser takes them, and
// the real values within a relative 1e-9.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bench/bench_recordings.h"
#include "core/number_format.h"
#include "subcarrier/channel_detection_kernel.h"
#include "subcarrier/long_spectrum_kernel.h"
#include "subcarrier/manipulation_analysis_kernel.h"
#include "subcarrier/sampling_change_kernel.h"
#include "subcarrier/spacing_search_kernel.h"
#include "timing/acf_grading.h"
#include "timing/baud_decision.h"

namespace ofdm {
namespace {

using Work = OneBasedArray<Real, kWorkSize>;
// Runs the analysis stages in order, each with a literal and a fast kernel on the same samples,
// and compares the two after each stage. From the baud search on, the inputs of both kernels come
// from the literal results, so a deviation shows at the stage that causes it instead of spreading.
// Each side keeps its own work array, which successive stages reuse, so a stage's output has to be
// read before the next one runs. The callback here accepts whatever it is given and returns true.
const auto go = [](auto) { return true; };

// The literal value sets the scale: 0.5 allows a difference of 5e-10, and a literal value of 0
// demands exact equality.
void expectNearRelative(Real fast, Real loop, const std::string& what) {
  EXPECT_NEAR(fast, loop, 1e-9 * std::fabs(loop)) << what;
}

TEST(BenchmarkRecordings, FastKernelsDecideAsTheLoops) {
#if defined(__SANITIZE_ADDRESS__)
  // The skip returns from the test at run time; the loop below is still compiled.
  GTEST_SKIP() << "the literal loops take minutes under the sanitizers; the Release suite runs this";
#endif
  for (const bench::BenchRecording& r : bench::recordings()) {
    SCOPED_TRACE(r.name);
    const auto samples = r.samples.span();
    Work wl, wf;

    const AcfResult al = computeAcfLiteral(samples, r.rate, wl.span(), go);
    const AcfResult af = computeAcf(samples, r.rate, wf.span(), go);
    // ASSERT is used where later stages build on the value; a failure ends the whole test,
    // including the recordings still to come.
    ASSERT_EQ(af.acfExtremumIndex, al.acfExtremumIndex);
    ASSERT_EQ(af.pauseTooLong, al.pauseTooLong);
    expectNearRelative(af.acfExtremum, al.acfExtremum, "acfExtremum");
    // Reads the ACF left in the work arrays, so it must precede the baud search, which is handed
    // the same arrays.
    const AcfGrading gl = computeAcfGrading(wl.span(), al.acfExtremum, al.acfExtremumIndex, r.rate);
    const AcfGrading gf = computeAcfGrading(wf.span(), af.acfExtremum, af.acfExtremumIndex, r.rate);
    EXPECT_EQ(gf.acfGrade, gl.acfGrade);
    EXPECT_EQ(gf.acfClearanceGood, gl.acfClearanceGood);
    EXPECT_EQ(gf.acfLocalPeak, gl.acfLocalPeak);
    EXPECT_EQ(gf.spectrumShiftSuspected, gl.spectrumShiftSuspected);

    const BaudSearchBounds bounds = baudSearchBounds(al.acfExtremumIndex, al.acfExtremum);
    OneBasedArray<int, kEdgeCandidateSize> el, ef;
    const BaudSearchResult bl = searchBaudEdgesKernelLiteral(samples, bounds, wl.span(), el.span(), go);
    const BaudSearchResult bf = searchBaudEdgesKernel(samples, bounds, wf.span(), ef.span(), go);
    ASSERT_EQ(bf.bestBaudCandidate, bl.bestBaudCandidate);
    // Only the winning candidate's edge is compared, not those of the other candidates.
    ASSERT_EQ(ef[bl.bestBaudCandidate], el[bl.bestBaudCandidate]);
    EXPECT_EQ(computeBaudDecision(wf.span(), bounds.baudCandidateCount).reliable,
              computeBaudDecision(wl.span(), bounds.baudCandidateCount).reliable);
    // Candidates count from 1, hence the - 1: with a search from 160, candidate 1 means length 160
    // and candidate 3 means 162.
    const int baudLength = bounds.baudSearchFrom + bl.bestBaudCandidate - 1;
    const int firstBaudEdge = el[bl.bestBaudCandidate];

    // One set of parameters serves both detectors; the two ACF extrema may differ within the
    // tolerance and would otherwise feed them unequal input.
    const ChannelProbeParams probe{static_cast<Real>(r.rate), bounds.acfLag, baudLength, firstBaudEdge, al.acfExtremum};
    const ChannelDetection cl = detectChannelsKernelLiteral(samples, probe, wl.span());
    const ChannelDetection cf = detectChannelsKernel(samples, probe, wf.span());
    ASSERT_EQ(cf.failure, cl.failure);
    ASSERT_EQ(cf.firstChannel, cl.firstChannel);
    ASSERT_EQ(cf.lastChannel, cl.lastChannel);
    // Compared without a tolerance, as the spectrum's step and points are computed from it.
    ASSERT_EQ(cf.deltaF, cl.deltaF);

    // The channel comes from the recording's own description, not from the detection above, while
    // the shift is the detected one.
    ToneParams tone{static_cast<Real>(r.rate), baudLength, bounds.acfLag, firstBaudEdge, r.channel, 0, cl.channelShift};
    const SpacingRange range = spacingSearchRange(r.rate, bounds.acfLag);
    for (const bool dpsk : {true, false}) {
      const SpacingSearchResult sl = searchSpacingLiteral(samples, tone, dpsk, range, wl.span(), go);
      const SpacingSearchResult sf = searchSpacing(samples, tone, dpsk, range, wf.span(), go);
      EXPECT_EQ(sf.deltaF, sl.deltaF) << (dpsk ? "DPSK" : "QAM");
      EXPECT_EQ(sf.last.phaseDiagramGood, sl.last.phaseDiagramGood);
    }

    // One sampling change, to 8000 Hz (6000 Hz from 8000 Hz): the same lines.
    const ResamplingSegments seg{firstBaudEdge, baudLength, bounds.acfLag};
    // A recording already at 8000 Hz needs another target, or its rate would not change.
    const int target = r.rate == 8000 ? 6000 : 8000;
    std::vector<std::string> ll, lf;
    resampleRecordingLiteral(
        samples, r.rate, target, seg, [&](Ext v) { ll.push_back(formatScientific23(v)); }, go);
    resampleRecording(
        samples, r.rate, target, seg, [&](Ext v) { lf.push_back(formatScientific23(v)); }, go);
    // Compares the number of values, their order and their printed digits.
    EXPECT_EQ(lf, ll);

    // The long spectrum of the first symbol: bar heights, labels and the
    // strongest point.
    const Real step = spectrumStepFor(cl.deltaF);
    const SpectrumWindow window = spectrumWindow(0, baudLength, bounds.acfLag, firstBaudEdge);
    const LongSpectrumResult pl =
        computeSpectrumPointsLiteral(samples, r.rate, cl.deltaF, step, window, cl.channelShift, wl.span(), go);
    const LongSpectrumResult pf =
        computeSpectrumPoints(samples, r.rate, cl.deltaF, step, window, cl.channelShift, wf.span(), go);
    // The loop below reads both arrays up to this count, so a mismatch must stop the test first.
    ASSERT_EQ(pf.pointCount, pl.pointCount);
    EXPECT_EQ(pf.maximum, pl.maximum);
    for (int k = 1; k <= pl.pointCount; ++k) {
      ASSERT_EQ(roundHalfEven(wf[k]), roundHalfEven(wl[k])) << "point " << k;
      // Rounding alone would hide a change at the threshold: 30.4 and 30.0 both round to 30, yet
      // only the first exceeds it.
      ASSERT_EQ(wf[k] > 30, wl[k] > 30) << "point " << k;
    }
  }
}

}  // namespace
}  // namespace ofdm
