// The re-entry points of the dialogue: each screen or pass runs and names
// the next one.
#pragma once

#include <string>

namespace ofdm {

enum class Step {
  StartUp,
  AnalysisPass,
  ChannelPrompt,
  DiagramPass,
  VerdictScreen,
  DiagramMenu,
  LongSpectrum,
  SpectrumMenu,
  ProgramEnd,
};

// What the dialogue keeps between its screens: the text written in front of
// the diagram menu's heading.
struct DialogueState {
  std::string diagramHeadingPrefix;
};

// The heading prefixes: after a diagram judged good or not good, and after
// an unlisted key or a way back from the spectrum menu.
inline const std::string kPrefixGood = "For detail observing ";
inline const std::string kPrefixNotGood = "For phase diagram improving ";
inline const std::string kPrefixBlank = " ";

}  // namespace ofdm
