// ACF grading: one constructed ACF for each row of the grade table, the
// exact ratio boundaries, and extremum indices at the ends of the buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>

#include "tests/support/dialogue.h"
#include "timing/acf_grading.h"

namespace ofdm {
namespace {

struct Case {
  const char* name;
  Real rate;                                            // Hz
  int x;                                                // acfExtremumIndex
  std::initializer_list<std::pair<int, Real>> entries;  // over the base ACF
  bool clearance, localPeak, shift;
  std::string_view grade;
};

// 0.75 / 0.625 and 0.875 / 0.625 are exactly 1.2 and 1.4; the quotient of
// the two doubles rounds to the extended constants themselves.
const Real kBelow0625 = std::nextafter(0.625, 0.0);
const Real kAbove0625 = std::nextafter(0.625, 1.0);

// At 8000 Hz j0 = 32 and acfLength = 317.
const Case kCases[] = {
    {"clear local peak", 8000, 161, {{161, 0.5}}, true, true, false, kGradeExcellent},
    {"shift forces bad over both flags", 8000, 161, {{161, 0.5}, {165, -0.4}}, true, true, true, kGradeBad},
    {"near point of the same sign is no shift", 8000, 161, {{161, 0.5}, {165, 0.49}}, false, true, false, kGradeGood},
    {"equal neighbour: neither flag", 8000, 161, {{161, 0.5}, {160, 0.5}}, false, false, false, kGradeBad},
    // The flank below j0 is outside the clearance zone but is a neighbour.
    {"clearance without a local peak", 8000, 32, {{31, 0.9}, {32, 0.5}}, true, false, false, kGradeSoSo},
    {"extremum just above j0 meets the flank", 8000, 33, {{32, 0.6}, {33, 0.5}}, false, false, false, kGradeBad},
    {"ratio 1.2 exactly is no clearance", 8000, 161, {{161, 0.75}, {250, 0.625}}, false, true, false, kGradeGood},
    {"ratio just above 1.2 is clearance",
     8000,
     161,
     {{161, 0.75}, {250, kBelow0625}},
     true,
     true,
     false,
     kGradeExcellent},
    {"ratio 1.4 exactly is no shift", 8000, 161, {{161, 0.875}, {165, -0.625}}, true, true, false, kGradeExcellent},
    {"ratio just below 1.4 is a shift", 8000, 161, {{161, 0.875}, {165, -kAbove0625}}, true, true, true, kGradeBad},
    {"last measured point: the 0 above is smaller", 8000, 317, {{317, 0.5}}, true, true, false, kGradeExcellent},
    // Windows clipped to the buffer at both ends.
    {"last entry of the buffer", 60000, 2200, {{2200, -0.5}}, true, true, false, kGradeExcellent},
    {"third entry, window reaches lag 0", 500, 3, {{3, 0.6}, {2, 0.2}}, true, true, false, kGradeExcellent},
};

TEST(AcfGrading, GradeTableRowsAndBoundaries) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    OneBasedArray<Real, kWorkSize> work;
    const int length = acfLengthFor(c.rate);
    work[1] = 1;
    for (int k = 2; k <= length; ++k) work[k] = (k % 2 == 0) ? 0.1 : -0.1;
    for (const auto& [k, v] : c.entries) work[k] = v;
    const AcfGrading g = computeAcfGrading(work.span(), work[c.x], c.x, c.rate);
    EXPECT_EQ(g.acfLength, length);
    EXPECT_EQ(g.acfClearanceGood, c.clearance);
    EXPECT_EQ(g.acfLocalPeak, c.localPeak);
    EXPECT_EQ(g.spectrumShiftSuspected, c.shift);
    EXPECT_EQ(g.acfGrade, c.grade);
  }
}

TEST(GradeAcfStage, StoresFlagsAndGradeAndLeavesTheExitFlag) {
  test::ScriptedDialogue d;
  AnalysisState& st = *d.state;
  st.samplingFrequency = 8000;
  st.work[1] = 1;
  st.work[161] = 0.5;
  st.work[165] = -0.4;
  st.acfExtremum = 0.5;
  st.acfExtremumIndex = 161;
  st.acfLength = 5;
  st.exitRequested = true;
  gradeAcf(d.analyser);
  EXPECT_EQ(st.acfLength, 317);
  EXPECT_TRUE(st.acfClearanceGood);
  EXPECT_TRUE(st.acfLocalPeak);
  EXPECT_TRUE(st.spectrumShiftSuspected);
  EXPECT_EQ(st.acfGrade, "bad");
  EXPECT_TRUE(st.exitRequested);
  d.expectScreen({});
}

}  // namespace
}  // namespace ofdm
