// Stage `demodulateChannel`: the diagram points of channelNumber in work
// (DPSK phase steps or QAM symbol values) and symbolCount. Shows nothing.
#pragma once

namespace ofdm {

struct Analyser;

void demodulateChannel(Analyser& a);

}  // namespace ofdm
