#include "app/spectrum_menu.h"

#include "core/analyser.h"

namespace ofdm {

Step runSpectrumMenu(Analyser& /*a*/, DialogueState& /*d*/) { return Step::ProgramEnd; }

}  // namespace ofdm
