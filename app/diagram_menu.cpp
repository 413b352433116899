// The first menu. Keys are compared upper-cased and tested in the order
// M, Q, P, F, N, X, S; the texts of F, X and S go below the menu (from
// column 1 of row 12), which they do not clear.
#include "app/diagram_menu.h"

#include "stage/analyser.h"
#include "display/prompts.h"
#include "subcarrier/long_spectrum_kernel.h"
#include "subcarrier/sampling_change.h"
#include "subcarrier/spacing_search.h"

namespace ofdm {

namespace {

constexpr int kChannelWidth = 3;  // characters of a channel number
constexpr int kDeltaFWidth = 9;   // deltaF: 9 characters, 4 decimals
constexpr int kDeltaFDecimals = 4;

// The prefix and the heading share row 2, because write leaves the cursor on the line. Ten lines
// from row 2 end in row 11, which puts the cursor at column 1 of row 12, where the texts of F, X
// and S start. Adding or removing a menu line moves them.
void showMenu(Console& c, const std::string& prefix) {
  c.clearScreen();
  c.moveCursor(2, 2);
  c.write(prefix);
  c.writeLine("You can:                                1-st MENU");
  c.writeLine("   1)put the QAM-mode according");
  c.writeLine("                to Mil-Std-188-110B app.C      - press \"Q\"");
  c.writeLine("   2)put the DPSK-mode (by default)            - press \"P\"");
  c.writeLine("   2)put the new value of frequency difference - press \"F\"");
  c.writeLine("   3)change the channel number                 - press \"N\"");
  c.writeLine("   4)program correct the frequency");
  c.writeLine("         difference between subcarriers        - press \"X\"");
  c.writeLine("   5)change the sampling frequency             - press \"S\"");
  c.writeLine("   6)continue calculation                      - press \"M\"");
}

// A refused entry leaves deltaF as it was and goes back by way of the verdict screen, which sets
// the heading prefix again. An accepted one redraws the diagram for the same channel and mode.
Step enterDeltaF(Analyser& a) {
  const DeltaFEntry e = readDeltaF(a.console, a.state.deltaF, kDeltaFWidth, kDeltaFDecimals);
  if (!e.accepted) return Step::VerdictScreen;
  a.state.deltaF = *e.accepted;
  return Step::DiagramPass;
}

// Goes straight to the diagram pass, so dpskMode stays as it is, and only a number in range ends
// the loop.
Step enterChannelNumber(Analyser& a) {
  AnalysisState& s = a.state;
  Console& c = a.console;
  for (;;) {
    c.clearScreen();
    c.moveCursor(2, 2);
    c.write("The old channel number was ");
    c.writeInt(s.channelNumber, kChannelWidth);
    c.writeLine(" put the new number");
    writeChannelRange(c, s.firstChannel, s.lastChannel);
    if (const std::optional<int> k = readChannelInRange(c, s.firstChannel, s.lastChannel)) {
      s.channelNumber = *k;
      return Step::DiagramPass;
    }
  }
}

// The search runs only from a good diagram. Otherwise the advice is held for kMessageHold, since
// the verdict screen that follows clears it.
Step correctSpacing(Analyser& a) {
  Console& c = a.console;
  if (!a.state.phaseDiagramGood) {
    c.writeLine("The signal diagram quality isn\"t good.");
    c.writeLine("With such diagram it is unlikely to correct frequency");
    c.writeLine("     difference. You must make any choice");
    c.pause(kMessageHold);
    return Step::VerdictScreen;
  }
  searchDeltaF(a);
  return a.state.exitRequested ? Step::ProgramEnd : Step::DiagramPass;
}

// The reverse of the spacing search: a good diagram asks for confirmation, a poor one goes ahead
// at once. A change leads to the analysis pass, not the diagram pass, because normalisation, ACF,
// symbol length and channels must all be worked out again.
Step changeSampling(Analyser& a, DialogueState& d) {
  Console& c = a.console;
  if (a.state.phaseDiagramGood) {
    c.writeLine("The signal diagram quality is quite good");
    c.writeLine("With such diagram it is unlikely to improve quality");
    c.writeLine("   by changing of sampling frequency");
    c.writeLine("               But you may attempt to do it");
    c.writeLine("Press \"S\" for changing or another key for not changing");
    if (upperKey(c.readKey()) != 'S') {
      // An unlisted key may have left the blank prefix, so the one for a good diagram is put back.
      d.diagramHeadingPrefix = kPrefixGood;
      return Step::DiagramMenu;
    }
  }
  changeSamplingFrequency(a);
  return a.state.exitRequested ? Step::ProgramEnd : Step::AnalysisPass;
}

}  // namespace

Step runDiagramMenu(Analyser& a, DialogueState& d) {
  AnalysisState& s = a.state;
  Console& c = a.console;
  showMenu(c, d.diagramHeadingPrefix);
  const int key = upperKey(c.readKey());
  // Codes from kKeySpecial up have no character and are kept as '\0' rather than cut down to a
  // misleading char.
  s.menuKey = key < kKeySpecial ? static_cast<char>(key) : '\0';
  switch (key) {
    case 'M':
      // F changes deltaF without touching this step, so it is derived here, just before the
      // spectrum needs it.
      s.smallFrequencyInterval = spectrumStepFor(s.deltaF);
      return Step::LongSpectrum;
    case 'Q':
      s.dpskMode = false;
      return Step::ChannelPrompt;
    case 'P':
      s.dpskMode = true;
      return Step::ChannelPrompt;
    case 'F':
      return enterDeltaF(a);
    case 'N':
      return enterChannelNumber(a);
    case 'X':
      return correctSpacing(a);
    case 'S':
      return changeSampling(a, d);
    default:
      // Returning the same step lets the stage loop draw the menu afresh, without recursion.
      d.diagramHeadingPrefix = kPrefixBlank;
      return Step::DiagramMenu;
  }
}

}  // namespace ofdm
