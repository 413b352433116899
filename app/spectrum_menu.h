// The second menu, after the spectrum display: renew the long spectrum for
// another deltaF or symbol, view a detail, go back or end; and the back
// question that follows a detail view or an unlisted key.
#pragma once

#include "app/step.h"

namespace ofdm {

struct Analyser;

// Next: LongSpectrum, DiagramMenu (prefix " " set in d) or ProgramEnd.
Step runSpectrumMenu(Analyser& a, DialogueState& d);

}  // namespace ofdm
