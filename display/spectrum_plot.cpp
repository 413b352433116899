#include "display/spectrum_plot.h"

#include "core/analyser.h"

namespace ofdm {

void showSpectrum(Analyser& /*a*/) {}
void showSpectrumDetail(Analyser& /*a*/) {}

}  // namespace ofdm
