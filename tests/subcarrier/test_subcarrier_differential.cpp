// The threaded long spectrum, spacing search and resampler against their
// literal twins: the same values bit for bit, the same steps in the same
// order, the same result fields, over synthesized and degenerate recordings,
// and the same state after a stop at several points.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "subcarrier/long_spectrum_kernel.h"
#include "subcarrier/sampling_change_kernel.h"
#include "subcarrier/spacing_search_kernel.h"
#include "tools/synth.h"

namespace ofdm {
namespace {

using Samples = OneBasedArray<Real, kSampleCount>;

// A recording with the symbol values the later stages start from.
struct Case {
  std::string name;
  Samples samples;
  Real rate = 0;          // Hz
  int baudLength = 0;     // samples
  int acfLag = 0;         // samples
  int firstBaudEdge = 0;  // sample index
  Real channelShift = 0;  // 0.0 or 0.5
  int channel = 0;
};

Case synthesized(int rate, int useful, int prefix, bool halfGrid) {
  SynthOptions o;
  o.rate = rate;
  o.useful = useful;
  o.prefix = prefix;
  const double spacing = static_cast<double>(rate) / useful;  // Hz
  o.firstCarrier = static_cast<int>(600.0 / spacing);
  o.lastCarrier = static_cast<int>(2500.0 / spacing);
  o.halfGrid = halfGrid;
  o.snrDb = 25.0;
  const SynthResult r = synthesize(o);
  Case c{std::to_string(rate) + "-" + std::to_string(useful),
         {},
         static_cast<Real>(rate),
         useful + prefix,
         useful,
         1,
         halfGrid ? 0.5 : 0.0,
         (o.firstCarrier + o.lastCarrier) / 2};
  for (int i = 1; i <= kSampleCount; ++i) c.samples[i] = r.samples[static_cast<std::size_t>(i - 1)];
  return c;
}

std::vector<Case> cases() {
  std::vector<Case> all = {synthesized(8000, 64, 16, false), synthesized(8000, 144, 16, true),
                           synthesized(9600, 256, 32, false), synthesized(12000, 240, 30, true)};
  Case silent{"silent", {}, 8000, 80, 64, 1, 0.0, 10};
  all.push_back(silent);
  Case loud = silent;
  loud.name = "loud chirp";
  for (int i = 1; i <= kSampleCount; ++i) loud.samples[i] = 1e8 * std::sin(0.7 * i + 0.013 * i * i);
  loud.channelShift = 0.5;
  all.push_back(loud);
  Case impulse = silent;
  impulse.name = "impulse, window cut at the end";
  impulse.samples[7849] = 1000;
  impulse.firstBaudEdge = 7820;  // the spectrum window reaches beyond 7850
  all.push_back(impulse);
  return all;
}

// Every case runs to its end; the first one is also stopped at these steps
// (1-based).
constexpr long kNever = -1;
std::vector<long> stopsFor(std::size_t caseIndex) {
  if (caseIndex == 0) return {kNever, 1, 2, 17};
  return {kNever};
}

TEST(LongSpectrumDifferential, ThreadedPointsEqualTheLoopBitForBit) {
  const std::vector<Case> all = cases();
  for (std::size_t ci = 0; ci < all.size(); ++ci) {
    const Case& c = all[ci];
    for (const long stop : stopsFor(ci)) {
      SCOPED_TRACE(c.name + ", stop " + std::to_string(stop));
      const Real deltaF = c.rate / c.acfLag;
      const Real step = static_cast<Real>(static_cast<Ext>(deltaF) / kSpectrumPointsPerSpacing);
      const SpectrumWindow window = spectrumWindow(0, c.baudLength, c.acfLag, c.firstBaudEdge);
      auto run = [&](auto kernel, OneBasedArray<Real, kWorkSize>& work, std::vector<int>& steps) {
        work.fill(3);
        return kernel(c.samples.span(), c.rate, deltaF, step, window, c.channelShift, work.span(), [&](int k) {
          steps.push_back(k);
          return static_cast<long>(steps.size()) != stop;
        });
      };
      OneBasedArray<Real, kWorkSize> wl, wf;
      std::vector<int> sl, sf;
      const LongSpectrumResult l = run([](auto&&... a) { return computeSpectrumPointsLiteral(a...); }, wl, sl);
      const LongSpectrumResult f = run([](auto&&... a) { return computeSpectrumPoints(a...); }, wf, sf);
      EXPECT_EQ(f.completed, l.completed);
      EXPECT_EQ(f.pointCount, l.pointCount);
      EXPECT_EQ(f.pointsDone, l.pointsDone);
      EXPECT_EQ(f.maximum, l.maximum);
      EXPECT_EQ(sf, sl);
      for (int k = 1; k <= kWorkSize; ++k) ASSERT_EQ(wf[k], wl[k]) << "work " << k;
    }
  }
}

TEST(SpacingSearchDifferential, ThreadedTrialsDecideAsTheLoop) {
  const std::vector<Case> all = cases();
  for (std::size_t ci = 0; ci < all.size(); ++ci) {
    const Case& c = all[ci];
    for (const bool dpsk : {true, false}) {
      for (const long stop : stopsFor(ci)) {
        SCOPED_TRACE(c.name + (dpsk ? ", DPSK" : ", QAM") + ", stop " + std::to_string(stop));
        ToneParams tone;
        tone.samplingFrequency = c.rate;
        tone.baudLength = c.baudLength;
        tone.acfLag = c.acfLag;
        tone.firstBaudEdge = c.firstBaudEdge;
        tone.channelNumber = c.channel;
        tone.channelShift = c.channelShift;
        const SpacingRange range = spacingSearchRange(c.rate, c.acfLag);
        auto run = [&](auto kernel, OneBasedArray<Real, kWorkSize>& work, std::vector<Real>& steps) {
          work.fill(3);
          return kernel(c.samples.span(), tone, dpsk, range, work.span(), [&](Real trial) {
            steps.push_back(trial);
            return static_cast<long>(steps.size()) != stop;
          });
        };
        OneBasedArray<Real, kWorkSize> wl, wf;
        std::vector<Real> sl, sf;
        const SpacingSearchResult l = run([](auto&&... a) { return searchSpacingLiteral(a...); }, wl, sl);
        const SpacingSearchResult f = run([](auto&&... a) { return searchSpacing(a...); }, wf, sf);
        EXPECT_EQ(f.completed, l.completed);
        EXPECT_EQ(f.deltaF, l.deltaF);
        EXPECT_EQ(f.symbolCount, l.symbolCount);
        EXPECT_EQ(f.trialScored, l.trialScored);
        EXPECT_EQ(f.last.phaseDiagramGood, l.last.phaseDiagramGood);
        EXPECT_EQ(f.last.diagramScatter, l.last.diagramScatter);
        EXPECT_EQ(f.bestScore, l.bestScore);
        EXPECT_EQ(sf, sl);
        for (int k = 1; k <= kWorkSize; ++k) ASSERT_EQ(wf[k], wl[k]) << "work " << k;
      }
    }
  }
}

TEST(SamplingChangeDifferential, ThreadedSamplesComeOutAsTheLoopWritesThem) {
  struct Change {
    int newFrequency;  // Hz
    ResamplingSegments seg;
  };
  const std::vector<Case> all = cases();
  for (std::size_t ci = 0; ci < all.size(); ++ci) {
    const Case& c = all[ci];
    std::vector<Change> changes = {{8000, {c.firstBaudEdge, c.baudLength, c.acfLag}},
                                   {6000, {1, c.baudLength, c.acfLag}}};
    if (ci == 0) {
      // Up to the highest rate, without a symbol length, without a period.
      changes.push_back({20000, {c.firstBaudEdge, 0, c.acfLag}});
      changes.push_back({static_cast<int>(c.rate), {c.firstBaudEdge, c.baudLength, 0}});
    }
    for (const Change& ch : changes) {
      for (const long stop : stopsFor(ci)) {
        SCOPED_TRACE(c.name + ", to " + std::to_string(ch.newFrequency) + ", L " +
                     std::to_string(ch.seg.segmentLength) + ", stop " + std::to_string(stop));
        auto run = [&](auto kernel, std::vector<Ext>& out, std::vector<int>& steps) {
          return kernel(
              c.samples.span(), c.rate, ch.newFrequency, ch.seg, [&](Ext v) { out.push_back(v); },
              [&](int k) {
                steps.push_back(k);
                return static_cast<long>(steps.size()) != stop;
              });
        };
        std::vector<Ext> ol, of;
        std::vector<int> sl, sf;
        const ResamplingResult l = run([](auto&&... a) { return resampleRecordingLiteral(a...); }, ol, sl);
        const ResamplingResult f = run([](auto&&... a) { return resampleRecording(a...); }, of, sf);
        EXPECT_EQ(f.completed, l.completed);
        EXPECT_EQ(f.count, l.count);
        EXPECT_EQ(sf, sl);
        ASSERT_EQ(of.size(), ol.size());
        for (std::size_t i = 0; i < of.size(); ++i) ASSERT_EQ(of[i], ol[i]) << "sample " << i;
      }
    }
  }
}

}  // namespace
}  // namespace ofdm
