// The verdict screen after a diagram: the program's judgement of the phase
// diagram and the exit question.
#pragma once

#include "app/step.h"

namespace ofdm {

struct Analyser;

// "E" ends the program; any other key sets the heading prefix by the verdict
// and leads to the diagram menu.
Step runVerdictScreen(Analyser& a, DialogueState& d);

}  // namespace ofdm
