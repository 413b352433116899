// Stage `searchBaudEdges`: scores every candidate symbol length and first
// edge position with its progress line and key interruption, and stores the
// candidates, their best edges and normalised scores.
#pragma once

namespace ofdm {

struct Analyser;

// On return exitRequested is false after a full search, true when a key
// interrupted it (the key is left unread).
void searchBaudEdges(Analyser& a);

}  // namespace ofdm
