// The second menu and its back question. Keys are compared upper-cased and
// tested in the order B, E, Q, C, D; the texts of Q and D go below the menu
// (from column 1 of row 9), which they do not clear. An entry that shows the
// menu again loops here: this menu never calls itself or another menu.
#include "app/spectrum_menu.h"

#include <optional>

#include "stage/analyser.h"
#include "display/keyboard.h"
#include "display/prompts.h"
#include "display/spectrum_plot.h"
#include "subcarrier/long_spectrum_kernel.h"

namespace ofdm {

namespace {

constexpr int kNumberWidth = 3;  // characters of a symbol or point number
constexpr int kDeltaFWidth = 7;  // deltaF: 7 characters, 2 decimals
constexpr int kDeltaFDecimals = 2;

void showMenu(Console& c) {
  c.clearScreen();
  c.moveCursor(2, 2);
  c.writeLine("You can:                                        2-nd MENU");
  c.writeLine("   renew spectrum by putting other frequency");
  c.writeLine("            difference value                   - press \"Q\"");
  c.writeLine("   renew spectrum by changing Boad number      - press \"C\"");
  c.writeLine("   detail viewing any specrum interval         - press \"D\"");
  c.writeLine("   go to back                                  - press \"B\"");
  c.writeLine("   exit to end                                 - press \"E\"");
}

// The key as menuKey keeps it: a special key (arrow, function key) has no
// character.
char menuKeyOf(int key) { return key < kKeySpecial ? static_cast<char>(key) : '\0'; }

// nullopt: the menu is shown again.
std::optional<Step> enterDeltaF(Analyser& a) {
  AnalysisState& s = a.state;
  const DeltaFEntry e = readDeltaF(a.console, s.deltaF, kDeltaFWidth, kDeltaFDecimals);
  if (!e.accepted) return std::nullopt;
  s.deltaF = *e.accepted;
  s.smallFrequencyInterval = spectrumStepFor(s.deltaF);
  return Step::LongSpectrum;
}

// Offers the symbols 1 to B = 7850 div baudLength - 1. The window of the
// last few of them can run past the last sample; the long spectrum then sums
// the samples there are, so every number offered can be chosen. When B < 1
// (or baudLength is not positive) a prompt that refuses every number would
// hold the operator for ever, so no prompt is shown: a line below the menu
// says so, and the menu comes again. nullopt: the menu is shown again.
std::optional<Step> enterBaudNumber(Analyser& a) {
  AnalysisState& s = a.state;
  Console& c = a.console;
  const int largest = s.baudLength > 0 ? divTrunc(kSampleCount, s.baudLength) - 1 : 0;
  if (largest < 1) {
    c.writeLine("No other boad fits into the record");
    c.pause(kMessageHold);
    return std::nullopt;
  }
  for (;;) {
    c.clearScreen();
    c.moveCursor(2, 2);
    c.write("The old boad number was ");
    c.writeInt(s.spectrumBaudNumber, kNumberWidth);
    c.writeLine(",");
    c.write("  put the new number from 1...");
    c.writeInt(largest, kNumberWidth);
    c.writeLine();
    const std::optional<int> b = c.readInt();
    if (b && *b >= 1 && *b <= largest) {
      s.spectrumBaudNumber = *b;
      return Step::LongSpectrum;
    }
  }
}

// true: the point is stored in channelNumber for the detail view.
bool enterDetailPoint(Analyser& a) {
  AnalysisState& s = a.state;
  Console& c = a.console;
  c.writeLine("For this viewing put the number of any inside samples");
  c.write("   it must be number from range 1..");
  c.writeInt(s.spectrumSampleCount, kNumberWidth);
  c.writeLine();
  const std::optional<int> k = c.readInt();
  if (!k || *k < 1 || *k > s.spectrumSampleCount) return false;
  s.channelNumber = *k;
  return true;
}

Step askBack(Analyser& a, DialogueState& d) {
  AnalysisState& s = a.state;
  Console& c = a.console;
  c.clearScreen();
  c.moveCursor(2, 2);
  c.writeLine("For go back press \"B\", for exit - any other key");
  const int key = upperKey(c.readKey());
  s.menuKey = menuKeyOf(key);
  if (key != 'B') return Step::ProgramEnd;
  d.diagramHeadingPrefix = kPrefixBlank;
  return Step::DiagramMenu;
}

}  // namespace

Step runSpectrumMenu(Analyser& a, DialogueState& d) {
  AnalysisState& s = a.state;
  Console& c = a.console;
  for (;;) {
    showMenu(c);
    const int key = upperKey(c.readKey());
    s.menuKey = menuKeyOf(key);
    std::optional<Step> next;
    switch (key) {
      case 'B':
        d.diagramHeadingPrefix = kPrefixBlank;
        return Step::DiagramMenu;
      case 'E':
        return Step::ProgramEnd;
      case 'Q':
        next = enterDeltaF(a);
        break;
      case 'C':
        next = enterBaudNumber(a);
        break;
      case 'D':
        if (!enterDetailPoint(a)) break;
        showSpectrumDetail(a);
        return askBack(a, d);
      default:
        return askBack(a, d);
    }
    if (next) return *next;
  }
}

}  // namespace ofdm
