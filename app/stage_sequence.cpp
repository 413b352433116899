// The spine of the program: start-up, the analysis pass with the ACF quality
// remarks, the diagram pass, the long spectrum and the program end, and the
// one loop that runs the re-entry points. The screens between the stages and
// the menus live in their own files.
#include "app/stage_sequence.h"

#include "app/channel_prompt.h"
#include "app/diagram_menu.h"
#include "app/spectrum_menu.h"
#include "app/verdict_screen.h"
#include "display/acf_plot.h"
#include "display/keyboard.h"
#include "display/manipulation_diagram.h"
#include "display/spectrum_plot.h"
#include "input/recording_loader.h"
#include "input/sample_normalisation.h"
#include "subcarrier/channel_detection.h"
#include "subcarrier/demodulation.h"
#include "subcarrier/long_spectrum.h"
#include "subcarrier/manipulation_analysis.h"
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
  const auto done = [&a](std::string_view stage) {
    if (a.afterStage) a.afterStage(stage);
  };
  measureAcf(a);
  done("measureAcf");
  if (s.exitRequested) return Step::ProgramEnd;
  gradeAcf(a);
  done("gradeAcf");
  if (s.exitRequested) return Step::ProgramEnd;
  plotAcf(a);
  done("plotAcf");
  if (askQualityQuestion(a)) return Step::ProgramEnd;
  searchBaudEdges(a);
  done("searchBaudEdges");
  if (s.exitRequested) return Step::ProgramEnd;
  decideBaudLength(a);
  done("decideBaudLength");
  if (s.exitRequested) return Step::ProgramEnd;
  detectChannels(a);
  done("detectChannels");
  if (s.exitRequested) return Step::ProgramEnd;
  return Step::ChannelPrompt;
}

Step runDiagramPass(Analyser& a) {
  demodulateChannel(a);
  analyseManipulation(a);
  drawManipulationDiagram(a);
  return Step::VerdictScreen;
}

Step runLongSpectrum(Analyser& a) {
  if (!computeLongSpectrum(a)) return Step::ProgramEnd;
  showSpectrum(a);
  return Step::SpectrumMenu;
}

void runProgramEnd(Analyser& a) { a.listing.closeAndRemove(); }

namespace {

// One re-entry point. No default: a new point that is not handled here is a
// compile error (-Werror=switch on this file), not a silent end of the run.
Step runStep(Analyser& a, DialogueState& d, Step step) {
  switch (step) {
    case Step::StartUp:
      return runStartUp(a);
    case Step::AnalysisPass:
      return runAnalysisPass(a);
    case Step::ChannelPrompt:
      return runChannelPrompt(a);
    case Step::DiagramPass:
      return runDiagramPass(a);
    case Step::VerdictScreen:
      return runVerdictScreen(a, d);
    case Step::DiagramMenu:
      return runDiagramMenu(a, d);
    case Step::LongSpectrum:
      return runLongSpectrum(a);
    case Step::SpectrumMenu:
      return runSpectrumMenu(a, d);
    case Step::ProgramEnd:
      return Step::ProgramEnd;
  }
  return Step::ProgramEnd;
}

}  // namespace

void runStepsFrom(Analyser& a, DialogueState& d, Step first) {
  for (Step step = first; step != Step::ProgramEnd;) step = runStep(a, d, step);
}

void runStageSequence(Analyser& a) {
  DialogueState d;
  runStepsFrom(a, d, Step::StartUp);
  runProgramEnd(a);
}

}  // namespace ofdm
