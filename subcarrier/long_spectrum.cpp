#include "subcarrier/long_spectrum.h"

#include "core/analyser.h"

namespace ofdm {

bool computeLongSpectrum(Analyser& /*a*/) { return true; }

}  // namespace ofdm
