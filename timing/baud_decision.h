// Symbol length decision: the stage `decideBaudLength` sets baudLength and
// firstBaudEdge from the kernel's judgement and reports them to the operator.
#pragma once

#include "timing/baud_decision_kernel.h"

namespace ofdm {

struct Analyser;

// Stage: decides, warns when unreliable, reports rows 10 to 14 and asks
// whether to go on; E (either case) at a prompt sets exitRequested.
void decideBaudLength(Analyser& a);

}  // namespace ofdm
