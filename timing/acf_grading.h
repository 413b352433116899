// ACF grading: how clearly the ACF extremum stands out (clearance, local
// peak, suspected spectrum shift) and the one-word grade built from them.
// The kernel is defined here, inline and pure (no console, no state), so it
// needs no library; the stage `gradeAcf` writes nothing on the screen.
#pragma once

#include <cmath>
#include <span>
#include <string_view>

#include "core/numbers.h"
#include "timing/acf_kernel.h"

namespace ofdm {

struct Analyser;

inline constexpr std::string_view kGradeExcellent = "exellent";
inline constexpr std::string_view kGradeGood = "good";
inline constexpr std::string_view kGradeSoSo = "so...so";
inline constexpr std::string_view kGradeBad = "bad";

inline constexpr Ext kClearanceRatio = 1.2L;      // extremum over the next largest value
inline constexpr Ext kSpectrumShiftRatio = 1.4L;  // extremum over the strongest near point
inline constexpr int kSpectrumShiftReach = 10;    // lags either side of the extremum

struct AcfGrading {
  int acfLength = 0;
  bool acfClearanceGood = false;
  bool acfLocalPeak = false;
  bool spectrumShiftSuspected = false;
  std::string_view acfGrade;  // one of the kGrade* texts
};

namespace acf_grading_detail {

// |work[k]| for a 1-based index, or nothing when k lies outside the buffer.
// Outside 1..kWorkSize an entry is treated as absent: it is never the largest
// and always counts as smaller than the extremum, just as an entry beyond
// acfLength (which holds 0) does.
inline bool magnitudeAt(std::span<const Real, kWorkSize> work, long long k, Real& out) {
  if (k < 1 || k > kWorkSize) return false;
  out = std::fabs(work[static_cast<std::size_t>(k - 1)]);
  return true;
}

// Extended-precision quotient num / den, with the IEEE meaning of a zero
// divisor spelt out: x / 0 is +infinity for x > 0 and undefined for 0.
inline bool quotientAbove(Ext num, Ext den, Ext limit) {
  if (den == 0) return num > 0;
  return num / den > limit;
}
inline bool quotientBelow(Ext num, Ext den, Ext limit) {
  if (den == 0) return false;
  return num / den < limit;
}

}  // namespace acf_grading_detail

// Grades the normalised ACF in work (0-based: work[k - 1] is entry k).
// acfExtremumIndex x is the index of acfExtremum (any value is accepted; the
// neighbour windows are clipped to the buffer).
inline AcfGrading computeAcfGrading(std::span<const Real, kWorkSize> work, Real acfExtremum, int acfExtremumIndex,
                                    Real samplingFrequency) {
  using acf_grading_detail::magnitudeAt;
  AcfGrading g;
  const long long x = acfExtremumIndex;
  const int j0 = acfSearchStartFor(samplingFrequency);
  g.acfLength = acfLengthFor(samplingFrequency);
  const Real e = std::fabs(acfExtremum);

  // Clearance: the zone starts at j0 itself, one point below the zone in
  // which the extremum was sought.
  Real m = 0;
  for (long long k = j0; k <= g.acfLength; ++k) {
    Real v;
    if (k != x && magnitudeAt(work, k, v) && v > m) m = v;
  }
  g.acfClearanceGood = acf_grading_detail::quotientAbove(e, m, kClearanceRatio);

  // Local peak: both direct neighbours strictly smaller in magnitude.
  Real below = 0, above = 0;
  const bool belowSmaller = !magnitudeAt(work, x - 1, below) || below < e;
  const bool aboveSmaller = !magnitudeAt(work, x + 1, above) || above < e;
  g.acfLocalPeak = belowSmaller && aboveSmaller;

  // Spectrum shift: the strongest point within the reach (lowest index on
  // ties) nearly as large as the extremum and of opposite sign.
  long long n = 0;
  Real strongest = 0;
  for (long long k = x - kSpectrumShiftReach; k <= x + kSpectrumShiftReach; ++k) {
    Real v;
    if (k == x || !magnitudeAt(work, k, v)) continue;
    if (n == 0 || v > strongest) {
      n = k;
      strongest = v;
    }
  }
  if (n != 0) {
    const Real wn = work[static_cast<std::size_t>(n - 1)];
    g.spectrumShiftSuspected =
        acf_grading_detail::quotientBelow(e, strongest, kSpectrumShiftRatio) && static_cast<Ext>(acfExtremum) * wn < 0;
  }

  // First matching row wins; a local peak without clearance grades better
  // than clearance without a local peak.
  if (g.spectrumShiftSuspected) {
    g.acfGrade = kGradeBad;
  } else if (g.acfClearanceGood && g.acfLocalPeak) {
    g.acfGrade = kGradeExcellent;
  } else if (!g.acfClearanceGood && !g.acfLocalPeak) {
    g.acfGrade = kGradeBad;
  } else if (g.acfClearanceGood) {
    g.acfGrade = kGradeSoSo;
  } else {
    g.acfGrade = kGradeGood;
  }
  return g;
}

// Stage: grades the ACF left by measureAcf and stores acfLength, the three
// flags and acfGrade. Leaves exitRequested as it is.
void gradeAcf(Analyser& a);

}  // namespace ofdm
