// The spine of the program: start-up, the analysis pass with the ACF quality
// remarks, and the program end. The channel prompt, the diagram pass and the
// menus join the machine as they are built; until then the run ends after the
// symbol length decision.
#include "app/stage_sequence.h"

#include "display/acf_plot.h"
#include "display/keyboard.h"
#include "input/recording_loader.h"
#include "input/sample_normalisation.h"
#include "timing/acf.h"
#include "timing/acf_grading.h"
#include "timing/baud_decision.h"
#include "timing/baud_search.h"

namespace ofdm {

// The remarks are shown only when the ACF grade is neither "good" nor
// "exellent"; the key that answers them is read, so it cannot stop the
// search that follows.
bool askQualityQuestion(Analyser& a) {
  const AnalysisState& s = a.state;
  Console& c = a.console;
  c.clearScreen();
  c.moveCursor(2, 2);
  if (s.acfGrade == "good" || s.acfGrade == "exellent") return false;
  c.writeLine("The searching accuracy is not good");
  if (!s.acfLocalPeak) c.writeLine("Very likely the sampling frequency changing will be need");
  if (!s.acfClearanceGood) c.writeLine("The correlation sampl clearence is not good");
  if (s.spectrumShiftSuspected) c.writeLine("Very likely the spectrum shift existing");
  c.writeLine("Press \"Q\" for exit or any other key for continue");
  return upperKey(c.readKey()) == 'Q';
}

Step runStartUp(Analyser& a) {
  AnalysisState& s = a.state;
  s.dpskMode = true;
  s.samplingIteration = 0;
  s.initialBaudLength = 0;
  s.initialFirstBaudEdge = 0;
  s.spectrumBaudNumber = 0;
  loadRecording(a);
  return s.exitRequested ? Step::ProgramEnd : Step::AnalysisPass;
}

Step runAnalysisPass(Analyser& a) {
  normaliseSamples(a);
  return runAnalysisStages(a);
}

Step runAnalysisStages(Analyser& a) {
  AnalysisState& s = a.state;
  measureAcf(a);
  if (s.exitRequested) return Step::ProgramEnd;
  gradeAcf(a);
  if (s.exitRequested) return Step::ProgramEnd;
  plotAcf(a);
  if (askQualityQuestion(a)) return Step::ProgramEnd;
  searchBaudEdges(a);
  if (s.exitRequested) return Step::ProgramEnd;
  decideBaudLength(a);
  if (s.exitRequested) return Step::ProgramEnd;
  // Channel detection and the diagram dialogue follow here once built.
  return Step::ProgramEnd;
}

void runProgramEnd(Analyser& a) { a.listing.closeAndRemove(); }

void runStageSequence(Analyser& a) {
  Step step = Step::StartUp;
  while (step != Step::ProgramEnd) {
    switch (step) {
      case Step::StartUp:
        step = runStartUp(a);
        break;
      case Step::AnalysisPass:
        step = runAnalysisPass(a);
        break;
      default:
        step = Step::ProgramEnd;
        break;
    }
  }
  runProgramEnd(a);
}

}  // namespace ofdm
