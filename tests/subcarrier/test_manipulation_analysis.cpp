// Manipulation analysis: angles in whole degrees, the gap measure and its
// run rule, the DPSK and QAM boundaries of the verdict, the silent diagram,
// and whole recordings from the synthesizer judged at the right and at a
// wrong subcarrier spacing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "subcarrier/demodulation_kernel.h"
#include "subcarrier/manipulation_analysis.h"
#include "subcarrier/manipulation_analysis_kernel.h"
#include "tests/support/dialogue.h"
#include "tools/synth.h"

namespace ofdm {
namespace {

using Work = OneBasedArray<Real, kWorkSize>;
using Samples = OneBasedArray<Real, kSampleCount>;

TEST(PointAngle, WholeDegreesWithBothZeroAnd360) {
  struct Case {
    Ext x, y;
    int degrees;
  };
  const Case cases[] = {
      {-1, 0, 180}, {1, -0.001L, 360}, {1, 0.001L, 0}, {0, 0, 270},  {0, 2, 90},        {0, -2, 270},
      {1, 1, 45},   {-1, 1, 135},      {-1, -1, 225},  {1, -1, 315}, {-1, 0.001L, 180}, {-1, -0.001L, 180},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << static_cast<double>(c.x) << ", " << static_cast<double>(c.y) << ")");
    EXPECT_EQ(pointAngle(c.x, c.y), c.degrees);
  }
}

std::vector<Real> tableMarking(std::initializer_list<int> degrees) {
  std::vector<Real> t(kAngleTableSize, 0.0);
  for (int a : degrees) t[static_cast<std::size_t>(a)] = 1;
  return t;
}

TEST(GapTotal, LongRunsEndingAtAMarkAreAdded) {
  std::vector<Real> cluster(kAngleTableSize, 0.0);
  for (int a = 100; a <= 110; ++a) cluster[static_cast<std::size_t>(a)] = 1;
  struct Case {
    const char* what;
    std::vector<Real> table;
    int total;
  };
  const Case cases[] = {
      {"run of 26 is added", tableMarking({26}), 26},
      {"run of 25 is not added", tableMarking({25}), 0},
      {"run of 25 keeps counting into the next gap", tableMarking({25, 60}), 59},
      {"cluster 100..110: the 250 after it stay open", cluster, 100},
      {"mark at 360 closes the run", tableMarking({0, 360}), 359},
      {"empty table", tableMarking({}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(gapTotal(c.table, kClusterRunLimit), c.total);
  }
  EXPECT_EQ(gapTotal(tableMarking({7, 15}), kOuterRunLimit), 14);
}

TEST(GapTotal, SpreadIsTestedInReals) {
  EXPECT_TRUE(gapsSpread(88, kClusterSpreadLimit));   // 360 / 89 > 4
  EXPECT_FALSE(gapsSpread(89, kClusterSpreadLimit));  // 360 / 90 = 4
  EXPECT_TRUE(gapsSpread(70, kOuterSpreadLimit));
  EXPECT_FALSE(gapsSpread(71, kOuterSpreadLimit));
}

// Points at (magnitude, whole degrees) into work; returns N.
int place(Work& w, const std::vector<std::pair<double, int>>& polar) {
  const int n = static_cast<int>(polar.size());
  for (int s = 1; s <= n; ++s) {
    const auto [r, deg] = polar[static_cast<std::size_t>(s - 1)];
    const double a = deg * std::numbers::pi / 180.0;
    w[s] = r * std::cos(a);
    w[n + s] = r * std::sin(a);
  }
  return n;
}

TEST(DpskVerdict, MagnitudeRatioAndGapBoundaries) {
  struct Case {
    const char* what;
    std::vector<std::pair<double, int>> points;  // the last one only repeats
    bool good;
  };
  const Case cases[] = {
      {"four clusters within a ratio of 2", {{1, 0}, {2, 90}, {1, 180}, {1.5, 270}, {1.5, 270}}, true},
      {"ratio exactly 3", {{1, 0}, {3, 90}, {1, 180}, {1, 270}, {1, 270}}, false},
      {"ratio just below 3", {{1, 0}, {2.999, 90}, {1, 180}, {1, 270}, {1, 270}}, true},
      {"point N is left out of the ratio", {{1, 0}, {1, 90}, {1, 180}, {1, 270}, {9, 270}}, true},
      {"zero magnitudes stay out of the ratio", {{0, 0}, {1, 90}, {1, 180}, {2, 270}, {2, 270}}, true},
      // Raw sums of the spacing search: the smallest magnitude counts as at
      // most one million, so a true ratio of 2 reads as 4.
      {"magnitudes above one million", {{2e6, 0}, {4e6, 90}, {2e6, 180}, {4e6, 270}, {4e6, 270}}, false},
      {"gap total 88", {{1, 88}, {1, 88}, {1, 88}}, false},
      {"gap total 89", {{1, 89}, {1, 89}, {1, 89}}, true},
      {"one cluster at 100..110: total 100", {{1, 100}, {1, 105}, {1, 110}, {1, 110}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Work w;
    const int n = place(w, c.points);
    EXPECT_EQ(analyseManipulationPoints(w.span(), n, true).phaseDiagramGood, c.good);
  }
}

TEST(DpskVerdict, ScatterIsTheRmsDividedByN) {
  // Magnitudes 1 and 2 (point 3 repeats): mean 1.5, squares 0.5, divided by
  // N = 3 although two points were summed.
  Work w;
  const int n = place(w, {{1, 0}, {2, 180}, {2, 180}});
  const Work points = w;
  const ManipulationResult r = analyseManipulationPoints(w.span(), n, true);
  EXPECT_DOUBLE_EQ(r.diagramScatter, std::sqrt(0.5 / 3));
  // The points stay for the plot; above them only the marks of the table.
  EXPECT_TRUE(std::equal(w.begin(), w.begin() + 2 * n, points.begin()));
  EXPECT_EQ(w[2 * n + 1 + 0], 1);    // angle 0
  EXPECT_EQ(w[2 * n + 1 + 180], 1);  // angle 180
  EXPECT_EQ(std::count(w.begin() + 2 * n, w.end(), 1.0), 2);
}

// Inner ring (magnitude 1) on the diagonals, outer ring (3) on the axes:
// gap totals of 312 and 267, bounds 1..3, band 1.66..2.34.
std::vector<std::pair<double, int>> rings() {
  return {{1, 45}, {3, 0}, {1, 135}, {3, 90}, {1, 225}, {3, 180}, {1, 315}, {3, 270}};
}

TEST(QamVerdict, MiddleShareRingGapsAndPointN) {
  struct Case {
    const char* what;
    std::vector<std::pair<double, int>> extra;  // after the rings; the last is point N
    bool good;
    double scatter;
  };
  const Case cases[] = {
      {"clean rings", {{1, 45}, {3, 0}}, true, 0.0},
      {"middle share exactly 0.1", {{2, 10}, {3, 0}}, false, 0.1},
      {"middle share 1/11", {{2, 10}, {1, 45}, {3, 0}}, true, 1.0 / 11},
      // Point N lies between the rings: it counts although the bounds
      // leave it out.
      {"point N in the middle band", {{1, 45}, {2, 10}}, false, 0.1},
      // Point N far out: the bounds stay 1..3, so the rings stay clean.
      {"point N beyond the bounds", {{1, 45}, {10, 0}}, true, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<double, int>> pts = rings();
    pts.insert(pts.end(), c.extra.begin(), c.extra.end());
    Work w;
    const int n = place(w, pts);
    const ManipulationResult r = analyseManipulationPoints(w.span(), n, false);
    EXPECT_EQ(r.phaseDiagramGood, c.good);
    EXPECT_DOUBLE_EQ(r.diagramScatter, c.scatter);
  }
}

TEST(QamVerdict, APointOnABandLimitIsNeitherCountedNorMarked) {
  // Every magnitude equal: both band limits lie on it, so no point is in the
  // middle band or in either ring, and the empty outer ring is spread.
  Work w;
  const int n = place(w, {{1, 0}, {1, 90}, {1, 180}, {1, 270}, {1, 270}});
  const ManipulationResult r = analyseManipulationPoints(w.span(), n, false);
  EXPECT_FALSE(r.phaseDiagramGood);
  EXPECT_EQ(r.diagramScatter, 0);
  EXPECT_TRUE(std::all_of(w.begin() + 2 * n, w.end(), [](Real v) { return v == 0; }));
}

TEST(QamVerdict, EachRingHasItsOwnGapLimit) {
  struct Case {
    int outerAngle, innerAngle;  // every point of the ring at one angle
    bool good;
  };
  const Case cases[] = {
      {70, 45, false},  // outer total 70
      {71, 45, true},
      {0, 88, false},  // inner total 88
      {0, 89, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "outer " << c.outerAngle << ", inner " << c.innerAngle);
    // The other ring keeps its clean spread of four directions.
    std::vector<std::pair<double, int>> pts;
    for (int q = 0; q < 4; ++q) {
      pts.emplace_back(1, c.innerAngle == 45 ? 45 + 90 * q : c.innerAngle);
      pts.emplace_back(3, c.outerAngle == 0 ? 90 * q : c.outerAngle);
    }
    pts.emplace_back(3, c.outerAngle);  // point N, which is marked as well
    Work w;
    const int n = place(w, pts);
    EXPECT_EQ(analyseManipulationPoints(w.span(), n, false).phaseDiagramGood, c.good);
  }
}

TEST(ManipulationVerdict, NoDiagramIsNeverGood) {
  for (const bool dpsk : {true, false}) {
    SCOPED_TRACE(dpsk ? "DPSK" : "QAM");
    Work silent;  // a channel in silence: every point at the origin
    const ManipulationResult r = analyseManipulationPoints(silent.span(), 10, dpsk);
    EXPECT_FALSE(r.phaseDiagramGood);
    EXPECT_EQ(r.diagramScatter, 0);
    for (const int n : {0, 1}) {
      Work w;
      w.fill(5);
      const ManipulationResult one = analyseManipulationPoints(w.span(), n, dpsk);
      EXPECT_FALSE(one.phaseDiagramGood);
      EXPECT_EQ(one.diagramScatter, 0);
      EXPECT_EQ(w[2 * n + 1], 0);  // cleared above the points
    }
  }
}

// The synthesized recording as the analyser holds it, with the windows on
// the useful parts (symbol 80 samples from sample 1, prefix 16). The
// carriers sit where a spacing 2 percent off leaves the probe 0.24 to 0.44
// of a spacing away from every tone.
constexpr int kFirstCarrier = 12;
constexpr int kLastCarrier = 22;

struct Recording {
  Samples samples;
  ToneParams tone;
};

Recording record(SynthModulation modulation) {
  SynthOptions o;
  o.rate = 8000;
  o.useful = 64;
  o.prefix = 16;
  o.firstCarrier = kFirstCarrier;
  o.lastCarrier = kLastCarrier;
  o.modulation = modulation;
  o.snrDb = 30.0;
  const SynthResult s = synthesize(o);
  Recording r;
  for (int n = 1; n <= kSampleCount; ++n) r.samples[n] = s.samples[static_cast<std::size_t>(n - 1)];
  r.tone = {8000, 80, 64, 9, 0, 125.0, 0.0};
  return r;
}

ManipulationResult judge(const Recording& rec, int channel, Real deltaF, bool dpsk) {
  ToneParams p = rec.tone;
  p.channelNumber = channel;
  p.deltaF = deltaF;
  Work w;
  const int n = demodulate(rec.samples.span(), p, dpsk, w.span());
  return analyseManipulationPoints(w.span(), n, dpsk);
}

TEST(ManipulationOnRecordings, DpskChannelsAreGoodOnlyAtTheRightSpacing) {
  const Recording rec = record(SynthModulation::Dqpsk);
  for (int k = kFirstCarrier; k <= kLastCarrier; ++k) {
    SCOPED_TRACE(k);
    const ManipulationResult right = judge(rec, k, 125.0, true);
    const ManipulationResult off = judge(rec, k, 125.0 * 1.02, true);
    EXPECT_TRUE(right.phaseDiagramGood);
    EXPECT_FALSE(off.phaseDiagramGood);
    EXPECT_GT(off.diagramScatter, 4 * right.diagramScatter);
  }
}

TEST(ManipulationOnRecordings, TwoRingsAreGoodAsQamButNotAsDpsk) {
  const Recording rec = record(SynthModulation::Apsk16);
  for (int k = kFirstCarrier; k <= kLastCarrier; ++k) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(judge(rec, k, 125.0, false).phaseDiagramGood);
    // Two inner symbols in a row give a step 6.25 times weaker than two
    // outer ones (rings of ratio 2.5); 96 symbols of random data all but
    // always hold such a pair.
    EXPECT_FALSE(judge(rec, k, 125.0, true).phaseDiagramGood);
  }
}

TEST(AnalyseManipulationStage, StoresTheVerdictOfTheModeChosen) {
  test::ScriptedDialogue d;
  AnalysisState& st = *d.state;
  st.symbolCount = place(st.work, {{1, 0}, {2, 90}, {1, 180}, {2, 270}, {1, 270}});
  for (const bool dpsk : {true, false}) {
    SCOPED_TRACE(dpsk ? "DPSK" : "QAM");
    st.dpskMode = dpsk;
    Work copy = st.work;
    const ManipulationResult r = analyseManipulationPoints(copy.span(), st.symbolCount, dpsk);
    analyseManipulation(d.analyser);
    EXPECT_EQ(st.phaseDiagramGood, r.phaseDiagramGood);
    EXPECT_EQ(st.diagramScatter, r.diagramScatter);
  }
  // Good as DPSK (ratio 2, four directions), not as QAM (no inner ring gaps).
  st.dpskMode = true;
  analyseManipulation(d.analyser);
  EXPECT_TRUE(st.phaseDiagramGood);
}

}  // namespace
}  // namespace ofdm
