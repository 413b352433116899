// Stage `detectChannels`: the one-line screen around the channel detection
// kernel, then the grid and the channel range stored in the state, or the
// failure screen. The numbers come from subcarrier/channel_detection_kernel.h.
#include "subcarrier/channel_detection.h"

#include "stage/analyser.h"
#include "subcarrier/channel_detection_kernel.h"

namespace ofdm {

namespace {

constexpr int kTextColumn = 2;  // screens start at column 2, row 2
constexpr int kTextRow = 2;

}  // namespace

void detectChannels(Analyser& a) {
  AnalysisState& st = a.state;
  Console& con = a.console;
  con.clearScreen();
  con.moveCursor(kTextColumn, kTextRow);
  con.writeLine("Now the spectral analysis will be made");

  const ChannelProbeParams p{st.samplingFrequency, st.acfLag, st.baudLength, st.firstBaudEdge, st.acfExtremum};
  const ChannelDetection r = detectChannelsKernel(st.samples.span(), p, st.work.span());
  // Without a positive acfLag no spacing is derived and the grid stays.
  if (r.failure != ChannelFailure::NoSpacing) {
    st.deltaF = r.deltaF;
    st.channelShift = r.channelShift;
  }
  st.firstChannel = r.firstChannel;
  if (r.failure != ChannelFailure::None) {
    // lastChannel keeps its previous value. No key is awaited: the stage
    // sequence ends the run and the lines stay on the screen.
    con.clearScreen();
    con.moveCursor(kTextColumn, kTextRow);
    con.writeLine("Program doesn\"t define the number of first channel");
    con.writeLine("The processing is over");
    st.exitRequested = true;
    return;
  }
  st.lastChannel = r.lastChannel;
  st.exitRequested = false;
}

}  // namespace ofdm
