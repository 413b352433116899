// The channel prompt of the diagram pass. A refused entry (not an integer,
// outside firstChannel..lastChannel, beyond 16 bits) redraws the prompt on a
// cleared screen without a message; there is no way out but a valid number.
#include "app/channel_prompt.h"

#include "core/analyser.h"

namespace ofdm {

namespace {

constexpr int kChannelWidth = 3;  // characters of a channel number

}  // namespace

Step runChannelPrompt(Analyser& a) {
  AnalysisState& s = a.state;
  Console& c = a.console;
  for (;;) {
    c.clearScreen();
    c.moveCursor(2, 2);
    c.writeLine("For manipul. diagram observing put the number of channel");
    c.write("     it must be the number from range ");
    c.writeInt(s.firstChannel, kChannelWidth);
    c.write("...");
    c.writeInt(s.lastChannel, kChannelWidth);
    c.writeLine();
    const std::optional<int> k = c.readInt();
    if (k && *k >= s.firstChannel && *k <= s.lastChannel) {
      s.channelNumber = *k;
      return Step::DiagramPass;
    }
  }
}

}  // namespace ofdm
