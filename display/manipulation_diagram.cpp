#include "display/manipulation_diagram.h"

#include "core/analyser.h"

namespace ofdm {

void drawManipulationDiagram(Analyser& /*a*/) {}

}  // namespace ofdm
