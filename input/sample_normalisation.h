// The stage that prepares the loaded recording and lists it to Memory.txt.
#pragma once

#include "stage/analyser.h"

namespace ofdm {

void normaliseSamples(Analyser& a);

}  // namespace ofdm
