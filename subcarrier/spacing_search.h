// Stage `searchDeltaF`: asks for the channel, tries spacings in steps of
// 0.01 Hz and keeps the one whose diagram scatters least.
#pragma once

namespace ofdm {

struct Analyser;

// On return exitRequested is true after an interrupting key or "Q" at the
// result question, false otherwise.
void searchDeltaF(Analyser& a);

}  // namespace ofdm
