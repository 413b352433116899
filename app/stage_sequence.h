// The dialogue of a run as an explicit state machine: each re-entry point
// runs and names the next one; nothing recurses, so an operator can go round
// the menus for as long as they like.
#pragma once

#include "app/step.h"
#include "stage/analyser.h"

namespace ofdm {

// Runs the whole dialogue from the start-up to the program end (which closes
// and deletes the listing). Failed file or console operations propagate as
// RuntimeError.
void runStageSequence(Analyser& a);

// Runs the dialogue from `first` until the program end is reached (the
// program end itself is not run). For tests that enter in the middle.
void runStepsFrom(Analyser& a, DialogueState& d, Step first);

// The steps, exposed for tests that enter the dialogue in the middle.
Step runStartUp(Analyser& a);
Step runAnalysisPass(Analyser& a);
// The analysis pass after the normalisation and listing: the stages from
// the ACF to the channel detection, with their exit tests and the quality
// question.
Step runAnalysisStages(Analyser& a);
// Demodulation, manipulation analysis and the diagram plot.
Step runDiagramPass(Analyser& a);
// The long spectrum and its display.
Step runLongSpectrum(Analyser& a);
void runProgramEnd(Analyser& a);
// The ACF quality remarks after the plots; true when the operator leaves.
bool askQualityQuestion(Analyser& a);

}  // namespace ofdm
