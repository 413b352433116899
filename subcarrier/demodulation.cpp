// Stage `demodulateChannel`: the diagram points of channelNumber in work and
// symbolCount, from the demodulation kernel. Shows nothing, waits for
// nothing, has no failure of its own.
#include "subcarrier/demodulation.h"

#include "stage/analyser.h"
#include "subcarrier/demodulation_kernel.h"

namespace ofdm {

void demodulateChannel(Analyser& a) {
  AnalysisState& st = a.state;
  const ToneParams p{st.samplingFrequency, st.baudLength, st.acfLag,      st.firstBaudEdge,
                     st.channelNumber,     st.deltaF,     st.channelShift};
  st.symbolCount = demodulate(st.samples.span(), p, st.dpskMode, st.work.span());
}

}  // namespace ofdm
