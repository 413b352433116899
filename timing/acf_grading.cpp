// Stage `gradeAcf`: grades the measured ACF and stores the flags and the
// grade. It writes nothing on the screen (the plots and the stage sequence
// show the grade) and never touches exitRequested.
#include "timing/acf_grading.h"

#include <string>

#include "stage/analyser.h"

namespace ofdm {

void gradeAcf(Analyser& a) {
  AnalysisState& st = a.state;
  const AcfGrading g = computeAcfGrading(st.work.span(), st.acfExtremum, st.acfExtremumIndex, st.samplingFrequency);
  st.acfLength = g.acfLength;
  st.acfClearanceGood = g.acfClearanceGood;
  st.acfLocalPeak = g.acfLocalPeak;
  st.spectrumShiftSuspected = g.spectrumShiftSuspected;
  st.acfGrade = std::string(g.acfGrade);
}

}  // namespace ofdm
