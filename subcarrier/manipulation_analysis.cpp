#include "subcarrier/manipulation_analysis.h"

#include "core/analyser.h"

namespace ofdm {

void analyseManipulation(Analyser& /*a*/) {}

}  // namespace ofdm
