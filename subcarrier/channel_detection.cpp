#include "subcarrier/channel_detection.h"

#include "core/analyser.h"

namespace ofdm {

void detectChannels(Analyser& /*a*/) {}

}  // namespace ofdm
