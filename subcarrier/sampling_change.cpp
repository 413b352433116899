#include "subcarrier/sampling_change.h"

#include "core/analyser.h"

namespace ofdm {

void changeSamplingFrequency(Analyser& /*a*/) {}

}  // namespace ofdm
