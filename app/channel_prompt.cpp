// The channel prompt of the diagram pass. A refused entry (not an integer,
// outside firstChannel..lastChannel, beyond 16 bits) redraws the prompt on a
// cleared screen without a message; there is no way out but a valid number.
#include "app/channel_prompt.h"

#include "stage/analyser.h"
#include "display/prompts.h"

namespace ofdm {

Step runChannelPrompt(Analyser& a) {
  AnalysisState& s = a.state;
  Console& c = a.console;
  for (;;) {
    c.clearScreen();
    c.moveCursor(2, 2);
    c.writeLine("For manipul. diagram observing put the number of channel");
    writeChannelRange(c, s.firstChannel, s.lastChannel);
    if (const std::optional<int> k = readChannelInRange(c, s.firstChannel, s.lastChannel)) {
      s.channelNumber = *k;
      return Step::DiagramPass;
    }
  }
}

}  // namespace ofdm
