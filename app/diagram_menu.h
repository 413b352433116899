// The first menu: evaluation mode, a typed deltaF, another channel, the
// spacing search, the sampling frequency change, or on to the long spectrum.
#pragma once

#include "app/step.h"

namespace ofdm {

struct Analyser;

Step runDiagramMenu(Analyser& a, DialogueState& d);

}  // namespace ofdm
