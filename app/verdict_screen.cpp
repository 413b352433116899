// The verdict screen after every diagram: the program's judgement, its
// recommendations, and the exit question.
#include "app/verdict_screen.h"

#include "stage/analyser.h"

namespace ofdm {

// Also reached without a new diagram, after a refused deltaF or a refused spacing search; it then
// judges by the same phaseDiagramGood as before.
Step runVerdictScreen(Analyser& a, DialogueState& d) {
  const AnalysisState& s = a.state;
  Console& c = a.console;
  c.clearScreen();
  c.moveCursor(2, 2);
  if (s.phaseDiagramGood) {
    c.writeLine("The program supposes the phase diagram quality is quite good");
    c.writeLine("Program recommendation is \"To continue of calculations\"");
  } else {
    c.writeLine("The program supposes the phase diagram quality is not good");
    c.writeLine("Program recommendations are:");
    c.writeLine("  change the sampling frequency,");
    c.writeLine("  correct the frequency difference between subcarriers");
    c.writeLine("  change the channel number");
  }
  c.write("          for exit press \"E\", for continue - any other key");
  // The key is tested but not stored, so menuKey keeps its earlier value.
  if (upperKey(c.readKey()) == 'E') return Step::ProgramEnd;
  // The menu writes this text before its heading, so it must be set before the step returns.
  d.diagramHeadingPrefix = s.phaseDiagramGood ? kPrefixGood : kPrefixNotGood;
  return Step::DiagramMenu;
}

}  // namespace ofdm
