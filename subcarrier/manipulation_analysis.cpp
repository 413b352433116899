// Stage `analyseManipulation`: the verdict and the score of the diagram in
// work, from the manipulation analysis kernel. Shows nothing and waits for
// nothing; the points in work stay for the plot.
#include "subcarrier/manipulation_analysis.h"

#include "stage/analyser.h"
#include "subcarrier/manipulation_analysis_kernel.h"

namespace ofdm {

void analyseManipulation(Analyser& a) {
  AnalysisState& st = a.state;
  const ManipulationResult r = analyseManipulationPoints(st.work.span(), st.symbolCount, st.dpskMode);
  st.phaseDiagramGood = r.phaseDiagramGood;
  st.diagramScatter = r.diagramScatter;
}

}  // namespace ofdm
