// Stage `searchDeltaF`: the channel prompt, the progress line of the trials
// with the key test once per trial, and the result question. The trials
// themselves are the kernel's; this file only talks and stores fields.
#include "subcarrier/spacing_search.h"

#include <optional>

#include "stage/analyser.h"
#include "core/number_format.h"
#include "display/progress_line.h"
#include "display/prompts.h"
#include "subcarrier/spacing_search_kernel.h"

namespace ofdm {

namespace {

constexpr int kTextColumn = 2;  // screens start at column 2
constexpr int kPromptRow = 4;
constexpr int kProgressRow = 3;
constexpr int kResultRow = 2;
constexpr int kChannelWidth = 3;  // characters of a channel number
constexpr int kSpacingWidth = 7;  // Hz: 7 characters, 3 decimals
constexpr int kSpacingDecimals = 3;

// Asks until a channel of the detected range is typed.
int askChannel(Analyser& a) {
  const AnalysisState& s = a.state;
  Console& c = a.console;
  for (;;) {
    c.clearScreen();
    c.moveCursor(kTextColumn, kPromptRow);
    c.writeLine("You must choise the channel number for correct");
    c.writeLine("the frequency shift between subcarrier.");
    c.write("The old channel number was ");
    c.writeInt(s.channelNumber, kChannelWidth);
    c.writeLine(" put the new number");
    writeChannelRange(c, s.firstChannel, s.lastChannel);
    if (const std::optional<int> k = readChannelInRange(c, s.firstChannel, s.lastChannel)) return *k;
  }
}

}  // namespace

void searchDeltaF(Analyser& a) {
  AnalysisState& s = a.state;
  Console& c = a.console;
  s.channelNumber = askChannel(a);

  ToneParams tone;
  tone.samplingFrequency = s.samplingFrequency;
  tone.baudLength = s.baudLength;
  tone.acfLag = s.acfLag;
  tone.firstBaudEdge = s.firstBaudEdge;
  tone.channelNumber = s.channelNumber;
  tone.channelShift = s.channelShift;
  const SpacingRange range = spacingSearchRange(s.samplingFrequency, s.acfLag);
  s.deltaF = range.lower;
  c.clearScreen();

  const SpacingSearchResult r =
      searchSpacing(s.samples.span(), tone, s.dpskMode, range, s.work.span(), [&](Real trial) {
        writeProgress(c, kProgressRow,
                      "Now testing deltaF=" + formatFixed(trial, kSpacingWidth, kSpacingDecimals) +
                          ". Max testing deltaF=" + formatFixed(range.upper, kSpacingWidth, kSpacingDecimals));
        return !c.keyWaiting();
      });
  s.symbolCount = r.symbolCount;
  if (r.trialScored) {
    s.phaseDiagramGood = r.last.phaseDiagramGood;
    s.diagramScatter = r.last.diagramScatter;
  }
  s.deltaF = r.deltaF;
  if (!r.completed) {
    s.exitRequested = true;
    return;
  }

  c.clearScreen();
  c.moveCursor(kTextColumn, kResultRow);
  c.write("Program supposes the correct frequency difference value is ");
  c.writeReal(s.deltaF, kSpacingWidth, kSpacingDecimals);
  c.writeLine(" Hz");
  c.writeLine("Press \"Q\" for exit or any other key for continue");
  s.exitRequested = upperKey(c.readKey()) == 'Q';
}

}  // namespace ofdm
