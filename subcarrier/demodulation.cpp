#include "subcarrier/demodulation.h"

#include "core/analyser.h"

namespace ofdm {

void demodulateChannel(Analyser& /*a*/) {}

}  // namespace ofdm
