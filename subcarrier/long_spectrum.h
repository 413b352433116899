// Stage `computeLongSpectrum`: the "ten_boad" spectrum of one symbol, ten
// points per subcarrier spacing, with its progress line and key test.
#pragma once

namespace ofdm {

struct Analyser;

// Computes the spectrum into work and spectrumSampleCount, then shows "The
// end of long spectrum analysis" and reads one key. Returns false when a
// key interrupted the computation (the key is left unread): the program
// ends. The caller shows the spectrum display afterwards.
[[nodiscard]] bool computeLongSpectrum(Analyser& a);

}  // namespace ofdm
