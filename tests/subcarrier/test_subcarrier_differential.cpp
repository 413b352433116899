// The threaded channel detection, the report's fast diagram, the fast long
// spectrum, spacing search and resampler against their literal twins: the same decisions (the
// spectrum's values within a relative 1e-9, the resampler's written lines
// and new recording exactly, the others bit for bit), the same steps in the same order, the same result
// fields, over synthesized and degenerate recordings, and the same state
// after a stop at several points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/number_format.h"
#include "subcarrier/certified_diagram.h"
#include "subcarrier/channel_detection_kernel.h"
#include "subcarrier/long_spectrum_kernel.h"
#include "subcarrier/manipulation_analysis_kernel.h"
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

// What the display decides from a normalised spectrum: the bar heights, the
// labelled points (above 30), the first and last point of a height above 25
// and the strongest point.
struct SpectrumDecisions {
  std::vector<long long> heights;
  std::vector<bool> labelled;
  int first = 0;
  int last = 0;
  int strongest = 0;
  bool operator==(const SpectrumDecisions&) const = default;
};

SpectrumDecisions decisionsOf(const OneBasedArray<Real, kWorkSize>& work, int n) {
  SpectrumDecisions d;
  Real best = 0;
  for (int k = 1; k <= n; ++k) {
    const long long h = roundHalfEven(work[k]);
    d.heights.push_back(h);
    d.labelled.push_back(work[k] > 30);
    if (h > 25 && d.first == 0) d.first = k;
    if (h > 25) d.last = k;
    if (work[k] > best) {
      best = work[k];
      d.strongest = k;
    }
  }
  return d;
}

// Within a relative 1e-9 of the loop's value, or, for a value that is
// itself rounding noise (an exact 0 the sums cannot hit), within the bound
// on the difference that the fast kernel derives.
void expectClose(Real fast, Real loop, Ext bound, const std::string& what) {
  const Ext tolerance = std::max<Ext>(1e-9L * std::fabs(loop), bound);
  ASSERT_LE(std::fabs(static_cast<Ext>(fast) - loop), tolerance) << what << ": " << fast << " vs " << loop;
}

struct SpectrumRun {
  Ext bound = 0;  // on the difference of a magnitude or sum, before normalising
  LongSpectrumResult result;
  OneBasedArray<Real, kWorkSize> work;
  std::vector<int> steps;
};

template <class Kernel>
SpectrumRun runSpectrum(Kernel kernel, const Case& c, long stop) {
  SpectrumRun run;
  const Real deltaF = c.rate / c.acfLag;
  const Real step = static_cast<Real>(static_cast<Ext>(deltaF) / kSpectrumPointsPerSpacing);
  const SpectrumWindow window = spectrumWindow(0, c.baudLength, c.acfLag, c.firstBaudEdge);
  run.bound =
      long_spectrum_detail::spectrumSumBound(c.samples.span(), c.rate, step, window, spectrumPointCount(deltaF));
  run.work.fill(3);
  run.result = kernel(c.samples.span(), c.rate, deltaF, step, window, c.channelShift, run.work.span(), [&](int k) {
    run.steps.push_back(k);
    return static_cast<long>(run.steps.size()) != stop;
  });
  return run;
}

SpectrumRun literalSpectrum(const Case& c, long stop = kNever) {
  return runSpectrum([](auto&&... a) { return computeSpectrumPointsLiteral(a...); }, c, stop);
}
SpectrumRun fastSpectrum(const Case& c, long stop = kNever) {
  return runSpectrum([](auto&&... a) { return computeSpectrumPoints(a...); }, c, stop);
}

void expectSameSpectrum(const SpectrumRun& f, const SpectrumRun& l) {
  EXPECT_EQ(f.result.completed, l.result.completed);
  EXPECT_EQ(f.result.pointCount, l.result.pointCount);
  EXPECT_EQ(f.result.pointsDone, l.result.pointsDone);
  EXPECT_EQ(f.result.maximum, l.result.maximum);
  EXPECT_EQ(f.steps, l.steps);
  const int n = l.result.pointCount;
  const Ext valueBound =
      l.result.completed && l.result.maximum > 0 ? l.bound * kSpectrumFullScale / l.result.maximum : l.bound;
  for (int k = 1; k <= n; ++k) {
    expectClose(f.work[k], l.work[k], valueBound, "magnitude " + std::to_string(k));
    expectClose(f.work[n + k], l.work[n + k], l.bound, "sine sum " + std::to_string(k));
  }
  for (int k = 2 * n + 1; k <= kWorkSize; ++k) ASSERT_EQ(f.work[k], l.work[k]) << "work " << k;
  if (l.result.completed) {
    EXPECT_TRUE(decisionsOf(f.work, n) == decisionsOf(l.work, n));
  }
}

// Channel detection on the threads against the loop, one channel after the
// other: the same outcome and every entry of work bit for bit, also where
// the first channel sits a trace above 25 percent.
TEST(ChannelDetectionDifferential, ThreadedChannelsAreTheLoops) {
  std::vector<Case> all = cases();
  // Two tones on the grid of 125 Hz, the lower at a quarter of the upper
  // and a trace more: channel 5 or 6 is the first above 25 percent, barely.
  for (const int low : {5, 6}) {
    Case quarter{"channel " + std::to_string(low) + " at 25.01 percent", {}, 8000, 80, 64, 1, 0.0, 10};
    for (int i = 1; i <= kSampleCount; ++i) {
      const double t = 2 * std::numbers::pi * i / 8000.0;
      quarter.samples[i] = 1000 * std::cos(1250 * t) + 250.1 * std::cos(125.0 * low * t);
    }
    all.push_back(quarter);
  }
  for (const Case& c : all) {
    for (const Real extremum : {0.3, -0.3}) {
      const ChannelProbeParams p{c.rate, c.acfLag, c.baudLength, c.firstBaudEdge, extremum};
      OneBasedArray<Real, kWorkSize> literalWork;
      const ChannelDetection lit = detectChannelsKernelLiteral(c.samples.span(), p, literalWork.span());
      SCOPED_TRACE(c.name + ", extremum " + std::to_string(extremum));
      OneBasedArray<Real, kWorkSize> work;
      const ChannelDetection fast = detectChannelsKernel(c.samples.span(), p, work.span());
      EXPECT_EQ(fast.failure, lit.failure);
      EXPECT_EQ(fast.deltaF, lit.deltaF);
      EXPECT_EQ(fast.channelShift, lit.channelShift);
      EXPECT_EQ(fast.probeCount, lit.probeCount);
      EXPECT_EQ(fast.firstChannel, lit.firstChannel);
      EXPECT_EQ(fast.lastChannel, lit.lastChannel);
      for (int k = 1; k <= kWorkSize; ++k) ASSERT_EQ(work[k], literalWork[k]) << "work " << k;
    }
  }
}

// The decisions drawn from a diagram's points, fast ones against the
// loop's (both as the mode's step leaves them): the pixels of points 1..N-1,
// then, with fast analysed in place, the verdict and the angle tables above
// the points. The fast analysis goes to *fastResult when asked for.
void expectSameDiagramDecisions(OneBasedArray<Real, kWorkSize>& fast, const OneBasedArray<Real, kWorkSize>& loopPoints,
                                int n, bool dpsk, ManipulationResult* fastResult = nullptr) {
  for (int s = 1; s <= n - 1; ++s) {
    ASSERT_EQ(diagramPixelOffset(fast[s]), diagramPixelOffset(loopPoints[s])) << "point " << s;
    ASSERT_EQ(diagramPixelOffset(fast[n + s]), diagramPixelOffset(loopPoints[n + s])) << "point " << s;
  }
  OneBasedArray<Real, kWorkSize> loop = loopPoints;
  const ManipulationResult f = analyseManipulationPoints(fast.span(), n, dpsk);
  const ManipulationResult l = analyseManipulationPoints(loop.span(), n, dpsk);
  ASSERT_EQ(f.phaseDiagramGood, l.phaseDiagramGood);
  for (int i = 2 * n + 1; i <= kWorkSize; ++i) ASSERT_EQ(fast[i], loop[i]) << "table entry " << i;
  if (fastResult != nullptr) *fastResult = f;
}

// The report's diagram from phasor sums against the loop, over the channels
// around each case's middle one, in both modes: the same N, verdict, angle
// tables and pixels, and points and score within 1e-9. (A build with widened
// bounds sends many of them back to the loop, with the same outcome.)
TEST(DiagramDifferential, PhasorDiagramDecidesAsTheLoop) {
  for (const Case& c : cases()) {
    for (int k = std::max(1, c.channel - 6); k <= c.channel + 6; ++k) {
      for (const bool dpsk : {true, false}) {
        SCOPED_TRACE(c.name + ", channel " + std::to_string(k) + (dpsk ? ", DPSK" : ", QAM"));
        const ToneParams p{c.rate, c.baudLength, c.acfLag, c.firstBaudEdge, k, c.rate / c.acfLag, c.channelShift};
        OneBasedArray<Real, kWorkSize> wl;
        wl.fill(3);
        const int n = demodulate(c.samples.span(), p, dpsk, wl.span());
        const OneBasedArray<Real, kWorkSize> points = wl;
        const ManipulationResult rl = analyseManipulationPoints(wl.span(), n, dpsk);
        OneBasedArray<Real, kWorkSize> wf;
        wf.fill(3);
        const FastDiagram f = demodulateFast(c.samples.span(), p, dpsk, wf.span());
        ASSERT_EQ(f.symbolCount, n);
        for (int s = 1; s <= 2 * n; ++s) ASSERT_NEAR(wf[s], points[s], 1e-9) << "work " << s;
        ManipulationResult rf;
        ASSERT_NO_FATAL_FAILURE(expectSameDiagramDecisions(wf, points, n, dpsk, &rf));
        EXPECT_NEAR(rf.diagramScatter, rl.diagramScatter, 1e-9 * std::fabs(rl.diagramScatter));
      }
    }
  }
}

// The rules on their own, on small random diagrams. Some are built to sit
// on a decision: a point on the middle magnitude the QAM inner points are
// chosen by, an inner point on an axis (its fold), a point on a half pixel
// or a half degree, a magnitude ratio of 3, a magnitude on a ring limit.
struct RandomDiagram {
  std::mt19937 random{20261222};
  std::uniform_real_distribution<double> unit{0.0, 1.0};

  double near(double at, Ext bound) { return at + (unit(random) * 6 - 3) * static_cast<double>(bound); }
  // Up or down by 0.99 of the bound, each component on its own.
  void move(OneBasedArray<Real, kWorkSize>& v, int n, Ext bound) {
    for (int i = 1; i <= 2 * n; ++i) v[i] = static_cast<Real>(v[i] + (unit(random) < 0.5 ? -0.99L : 0.99L) * bound);
  }
  void rings(OneBasedArray<Real, kWorkSize>& v, int n, double scale) {
    for (int s = 1; s <= n; ++s) {
      const double radius = scale * (unit(random) < 0.5 ? 1.0 : 0.4) * (1 + 0.2 * unit(random));
      const double angle = 2 * std::numbers::pi * unit(random);
      v[s] = radius * std::cos(angle);
      v[n + s] = radius * std::sin(angle);
    }
  }
  void setPolar(OneBasedArray<Real, kWorkSize>& v, int n, int s, double radius, double angle) {
    v[s] = radius * std::cos(angle);
    v[n + s] = radius * std::sin(angle);
  }
};

double magnitudeAt(const OneBasedArray<Real, kWorkSize>& v, int n, int s) { return std::hypot(v[s], v[n + s]); }

// Symbol sums moved by up to the bound: wherever the rules let the moved
// sums stand, the points after the mode's step stay within the bound the
// rules carry through it, and the verdict, tables and pixels are the
// unmoved sums'.
TEST(DiagramDifferential, ModeStepKeepsItsBound) {
  RandomDiagram r;
  int stood = 0;
  int refused = 0;
  for (int round = 0; round < 20000; ++round) {
    const bool dpsk = round % 2 == 0;
    const int n = 3 + static_cast<int>(r.unit(r.random) * 9);
    const Ext bound = 1000 * std::pow(10.0, -6 + 4 * r.unit(r.random));
    OneBasedArray<Real, kWorkSize> sums;
    r.rings(sums, n, 1000);
    const int kind = round / 2 % 4;
    if (kind == 1) {
      // Point 1 on the middle of the largest and smallest magnitude.
      double most = 0, least = 1e300;
      for (int s = 2; s <= n; ++s) {
        most = std::max(most, magnitudeAt(sums, n, s));
        least = std::min(least, magnitudeAt(sums, n, s));
      }
      r.setPolar(sums, n, 1, r.near((most + least) / 2, bound), r.unit(r.random) * 6.28);
    } else if (kind == 2) {
      sums[2] = r.near(0, bound);  // point 2 on the imaginary axis
    }
    OneBasedArray<Real, kWorkSize> moved = sums;
    if (kind == 3) {
      // The points turned across their radius (each component by 0.99 of
      // the bound), those below the middle magnitude one way and the others
      // the other: the QAM rotation's mean direction moves by all it can,
      // and the outer points against it.
      double most = 0, least = 1e300;
      for (int s = 1; s <= n; ++s) {
        most = std::max(most, magnitudeAt(sums, n, s));
        least = std::min(least, magnitudeAt(sums, n, s));
      }
      const Ext sense = r.unit(r.random) < 0.5 ? -0.99L : 0.99L;
      for (int s = 1; s <= n; ++s) {
        const Real x = moved[s];
        const Real y = moved[n + s];
        const Ext turn = magnitudeAt(sums, n, s) < (most + least) / 2 ? sense : -sense;
        moved[s] = static_cast<Real>(x - turn * bound * (y >= 0 ? 1 : -1));
        moved[n + s] = static_cast<Real>(y + turn * bound * (x >= 0 ? 1 : -1));
      }
    } else {
      r.move(moved, n, bound);
    }
    OneBasedArray<Real, kWorkSize> loop = sums;
    if (dpsk) {
      dpskPhaseSteps(loop.span(), n);
    } else {
      qamRotation(loop.span(), n);
    }
    const std::optional<Ext> pointBound = certifiedModeStep(moved.span(), n, bound, dpsk);
    if (!pointBound || !decisionsCertain(moved.span(), n, *pointBound, dpsk, true)) {
      ++refused;
      continue;
    }
    ++stood;
    SCOPED_TRACE("round " + std::to_string(round) + (dpsk ? ", DPSK" : ", QAM"));
    for (int i = 1; i <= 2 * n; ++i) ASSERT_LE(std::fabs(static_cast<Ext>(moved[i]) - loop[i]), *pointBound) << i;
    ASSERT_NO_FATAL_FAILURE(expectSameDiagramDecisions(moved, loop, n, dpsk));
  }
  EXPECT_GT(stood, 1000);
  EXPECT_GT(refused, 1000);
}

// Diagram points moved by up to the bound: wherever the rules call the
// decisions certain, the moved points have the pixels, verdict and tables
// of the unmoved ones.
TEST(DiagramDifferential, DecisionRulesHoldWithinTheirBound) {
  RandomDiagram r;
  int stood = 0;
  int refused = 0;
  for (int round = 0; round < 40000; ++round) {
    const bool dpsk = round % 2 == 0;
    const int n = 3 + static_cast<int>(r.unit(r.random) * 9);
    const Ext bound = std::pow(10.0, -7 + 4 * r.unit(r.random));
    OneBasedArray<Real, kWorkSize> points;
    r.rings(points, n, 0.7);
    switch (round / 2 % 5) {
      case 1:  // a half pixel
        points[1] = r.near((std::floor(points[1] * 100) + 0.5) / 100, bound);
        break;
      case 2:  // a half degree
        r.setPolar(points, n, 1, magnitudeAt(points, n, 1),
                   (std::floor(r.unit(r.random) * 360) + 0.5) / 57.29577951 + (r.unit(r.random) * 6 - 3) * bound);
        break;
      case 3: {  // DPSK: largest three times the smallest (point 1)
        double most = 0;
        for (int s = 2; s <= n - 1; ++s) most = std::max(most, magnitudeAt(points, n, s));
        r.setPolar(points, n, 1, r.near(most / 3, bound), r.unit(r.random) * 6.28);
        break;
      }
      case 4: {  // QAM: point 1 on the lower ring limit of the others
        double most = 0, least = 1e300;
        for (int s = 2; s <= n - 1; ++s) {
          most = std::max(most, magnitudeAt(points, n, s));
          least = std::min(least, magnitudeAt(points, n, s));
        }
        r.setPolar(points, n, 1, r.near(least + 0.33 * (most - least), bound), r.unit(r.random) * 6.28);
        break;
      }
      default:
        break;
    }
    if (!decisionsCertain(points.span(), n, bound, dpsk, true)) {
      ++refused;
      continue;
    }
    ++stood;
    OneBasedArray<Real, kWorkSize> moved = points;
    r.move(moved, n, bound);
    SCOPED_TRACE("round " + std::to_string(round) + (dpsk ? ", DPSK" : ", QAM"));
    ASSERT_NO_FATAL_FAILURE(expectSameDiagramDecisions(moved, points, n, dpsk));
  }
  EXPECT_GT(stood, 1000);
  EXPECT_GT(refused, 1000);
}

TEST(LongSpectrumDifferential, FactorisedPointsDecideAsTheLoop) {
  const std::vector<Case> all = cases();
  for (std::size_t ci = 0; ci < all.size(); ++ci) {
    const Case& c = all[ci];
    for (const long stop : stopsFor(ci)) {
      SCOPED_TRACE(c.name + ", stop " + std::to_string(stop));
      expectSameSpectrum(fastSpectrum(c, stop), literalSpectrum(c, stop));
    }
  }
}

// Three on-grid tones: the strongest, and two whose normalised values are
// tuned by their amplitudes to within 1e-12 of 40.5 (a bar height boundary)
// and of 30 (the label threshold), where the factorised value alone could
// fall on either side. Those points must come out as the loop computes them,
// bit for bit.
TEST(LongSpectrumDifferential, ValuesAtADecisionBoundaryAreTheLoops) {
  Case c{"tones at the boundaries", {}, 8000, 80, 64, 1, 0.0, 10};
  const Real deltaF = c.rate / c.acfLag;  // 125 Hz: point k is at 12.5 k Hz
  const Real step = static_cast<Real>(static_cast<Ext>(deltaF) / kSpectrumPointsPerSpacing);
  const SpectrumWindow window = spectrumWindow(0, c.baudLength, c.acfLag, c.firstBaudEdge);
  const int strong = 100;
  const std::vector<std::pair<int, Real>> tuned = {{160, 40.5}, {220, 30}};
  std::vector<Real> amplitude = {1.0, 0.4, 0.3};
  auto fill = [&] {
    for (int i = 1; i <= kSampleCount; ++i) {
      const Real t = static_cast<Real>(i) / c.rate;
      c.samples[i] = amplitude[0] * std::cos(2 * std::numbers::pi * strong * step * t);
      for (std::size_t j = 0; j < tuned.size(); ++j)
        c.samples[i] += amplitude[j + 1] * std::cos(2 * std::numbers::pi * tuned[j].first * step * t + 0.3);
    }
  };
  auto value = [&](int k) {
    auto magnitude = [&](int p) {
      const SpectrumSums s = spectrumPointSums(c.samples.span(), c.rate, step, window, c.channelShift, p);
      return std::sqrt(static_cast<Ext>(s.cosine) * s.cosine + static_cast<Ext>(s.sine) * s.sine);
    };
    return static_cast<Real>(magnitude(k) * 100 / magnitude(strong));
  };
  // The value grows about in proportion to the amplitude.
  for (int round = 0; round < 4; ++round) {
    fill();
    for (std::size_t j = 0; j < tuned.size(); ++j) amplitude[j + 1] *= tuned[j].second / value(tuned[j].first);
  }
  fill();
  for (const auto& [k, target] : tuned) ASSERT_NEAR(value(k), target, 1e-12) << "point " << k;

  const SpectrumRun l = literalSpectrum(c);
  const SpectrumRun f = fastSpectrum(c);
  ASSERT_EQ(decisionsOf(l.work, l.result.pointCount).strongest, strong);
  expectSameSpectrum(f, l);
  for (const auto& [k, target] : tuned) {
    EXPECT_EQ(f.work[k], l.work[k]) << "point " << k;
    EXPECT_EQ(f.work[l.result.pointCount + k], l.work[l.result.pointCount + k]) << "point " << k;
  }
}

// The same decisions; with `values`, the scores and the last trial's sums
// within 1e-9 (of the largest sum), without, only the angle tables above
// them exactly (the sums were moved on purpose).
void expectSameSearch(const SpacingSearchResult& f, const SpacingSearchResult& l,
                      const OneBasedArray<Real, kWorkSize>& wf, const OneBasedArray<Real, kWorkSize>& wl, bool values) {
  EXPECT_EQ(f.completed, l.completed);
  EXPECT_EQ(f.deltaF, l.deltaF);
  EXPECT_EQ(f.symbolCount, l.symbolCount);
  EXPECT_EQ(f.trialScored, l.trialScored);
  EXPECT_EQ(f.last.phaseDiagramGood, l.last.phaseDiagramGood);
  const int sums = l.completed && l.trialScored ? 2 * l.symbolCount : 0;
  if (values) {
    EXPECT_NEAR(f.last.diagramScatter, l.last.diagramScatter, 1e-9 * std::fabs(l.last.diagramScatter));
    EXPECT_NEAR(f.bestScore, l.bestScore, 1e-9 * std::fabs(l.bestScore));
    Real largest = 0;
    for (int k = 1; k <= sums; ++k) largest = std::max(largest, std::fabs(wl[k]));
    for (int k = 1; k <= sums; ++k) ASSERT_NEAR(wf[k], wl[k], 1e-9 * largest) << "work " << k;
  }
  for (int k = sums + 1; k <= kWorkSize; ++k) ASSERT_EQ(wf[k], wl[k]) << "work " << k;
}

// The search from phasor sums against the loop: the same best spacing, the
// same last verdict and angle tables, scores and sums within 1e-9, the same
// steps.
TEST(SpacingSearchDifferential, FastTrialsDecideAsTheLoop) {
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
        expectSameSearch(f, l, wf, wl, true);
        EXPECT_EQ(sf, sl);
      }
    }
  }
}

// Trials that tie within rounding: one equal sample in the middle of every
// symbol window and nothing else, so every symbol's magnitude is that sample
// at every trial spacing and every DPSK score is rounding noise, far inside
// the spread the phasor sums allow. The fast scores alone pick another
// trial than the loop; the contested trials must be weighed by their
// literal scores.
TEST(SpacingSearchDifferential, TrialsTiedWithinTheirSpreadAreWeighedLiterally) {
  ToneParams tone;
  tone.samplingFrequency = 8000;
  tone.baudLength = 80;
  tone.acfLag = 64;
  tone.firstBaudEdge = 1;
  tone.channelNumber = 10;
  tone.channelShift = 0;
  tone.twoPiFirst = true;
  Samples samples;
  for (long long a = 1 + (80 - 64) / 2 + 30; a <= kSampleCount; a += tone.baudLength) {
    samples[static_cast<int>(a)] = 1000;
  }
  const SpacingRange whole = spacingSearchRange(tone.samplingFrequency, tone.acfLag);
  const SpacingRange range{whole.lower, static_cast<Real>(whole.lower + 0.6)};  // 60 trials

  // The trial the fast scores alone would choose, and the loop's.
  const SymbolWindowWeights largest = largestSymbolWeights(samples.span(), tone);
  OneBasedArray<Real, kWorkSize> scratch;
  Real fastBest = range.lower;
  Real literalBest = range.lower;
  Real fastScore = kSpacingStartScore;
  Real literalScore = kSpacingStartScore;
  for (Real trial = range.lower; trial < range.upper; trial = nextTrialSpacing(trial)) {
    tone.deltaF = trial;
    const Real f = spacing_search_detail::fastTrial(samples.span(), tone, true, scratch.span(), largest).score;
    const Real l = spacing_search_detail::literalTrial(samples.span(), tone, true, scratch.span()).diagramScatter;
    if (f < fastScore) {
      fastScore = f;
      fastBest = trial;
    }
    if (l < literalScore) {
      literalScore = l;
      literalBest = trial;
    }
  }
  ASSERT_NE(fastBest, literalBest);

  OneBasedArray<Real, kWorkSize> wl, wf;
  const auto go = [](Real) { return true; };
  const SpacingSearchResult l = searchSpacingLiteral(samples.span(), tone, true, range, wl.span(), go);
  const SpacingSearchResult f = searchSpacing(samples.span(), tone, true, range, wf.span(), go);
  EXPECT_EQ(l.deltaF, literalBest);
  EXPECT_EQ(f.deltaF, l.deltaF);
  EXPECT_EQ(f.bestScore, l.bestScore);
}

// The new recording as the stage reads it back from the written lines.
std::vector<Real> newRecording(const std::vector<Ext>& emitted) {
  std::vector<Real> back;
  for (const Ext v : emitted) {
    const std::string line = formatScientific23(v);
    const std::optional<Ext> read = parseRealToken(std::string_view(line).substr(line.find_first_not_of(' ')));
    back.push_back(read ? static_cast<Real>(*read) : std::nan(""));
  }
  std::vector<Real> out(kSampleCount);
  fillByRepetition(back, std::span<Real, kSampleCount>(out.data(), kSampleCount));
  return out;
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
                                   {6000, {1, c.baudLength, c.acfLag}},
                                   {11025, {c.firstBaudEdge, c.baudLength, c.acfLag}}};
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
        for (std::size_t i = 0; i < of.size(); ++i) {
          ASSERT_EQ(formatScientific23(of[i]), formatScientific23(ol[i])) << "sample " << i;
        }
        EXPECT_EQ(newRecording(of), newRecording(ol));
      }
    }
  }
}

// Every place of a resampling run, as the loop walks them.
std::vector<sampling_change_detail::SamplePlace> placesOf(const Case& c, int newFrequency, long long length) {
  sampling_change_detail::SamplePlaces walk(c.firstBaudEdge, length,
                                            static_cast<Ext>(c.rate) / static_cast<Ext>(newFrequency));
  std::vector<sampling_change_detail::SamplePlace> all, batch;
  while (walk.nextBatch(batch, sampling_change_detail::kPlaceBatch)) all.insert(all.end(), batch.begin(), batch.end());
  return all;
}

TEST(SamplingChangeDifferential, SharedSineStaysWithinItsBound) {
  for (const Case& c : cases()) {
    for (const int to : {6000, 11025}) {
      SCOPED_TRACE(c.name + ", to " + std::to_string(to));
      const Samples& in = c.samples;
      std::size_t open = 0;  // samples whose bound spans two written lines
      const auto places = placesOf(c, to, c.baudLength);
      for (const auto& p : places) {
        const Ext literal = interpolatedSample(in.span(), p.x, p.k, p.start, p.end, c.acfLag);
        const FastSample fast = interpolatedSampleWithBound(in.span(), p.x, p.k, p.start, p.end, c.acfLag);
        ASSERT_LE(std::fabs(fast.value - literal), fast.bound) << "x " << static_cast<double>(p.x);
        if (formatScientific23(fast.value - fast.bound) != formatScientific23(fast.value + fast.bound)) ++open;
      }
      // The bound must stay well below the last written digit, or most
      // samples would go back to the literal sums (a tenth or less do).
      EXPECT_LT(open * 5, places.size()) << open << " of " << places.size() << " recomputed";
    }
  }
}

}  // namespace
}  // namespace ofdm
