// The channel prompt: asks for the channel whose manipulation diagram is
// drawn, until a number from firstChannel to lastChannel is typed.
#pragma once

#include "app/step.h"

namespace ofdm {

struct Analyser;

// Sets channelNumber; the next step is the diagram pass.
Step runChannelPrompt(Analyser& a);

}  // namespace ofdm
