// Stage `measureAcf`: measures the auto-correlation of the recording with its
// progress line and key interruption, applies the too-long-pause test and
// stores the normalised ACF and its extremum beyond 4 ms.
#pragma once

namespace ofdm {

struct Analyser;

// On return exitRequested is false when the ACF was measured, true when a
// key interrupted it (the key is left unread) or the pause test failed.
void measureAcf(Analyser& a);

}  // namespace ofdm
