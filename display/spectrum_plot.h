// The spectrum display ("ten_boad" spectrum from 300 Hz up, in one or two
// rows, with its texts) and the detail view around one point. Geometry is
// pure; the displays draw it and wait for ENTER.
#pragma once

namespace ofdm {

struct Analyser;

// Both leave the console in 80 by 25 text, yellow on blue.
void showSpectrum(Analyser& a);
void showSpectrumDetail(Analyser& a);  // around point channelNumber

}  // namespace ofdm
