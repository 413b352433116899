// Stage `detectChannels`: derives deltaF and the grid shift from the useful
// symbol length, probes every channel up to about 3100 Hz in the first
// symbol and finds the first and the last channel above 25 percent.
#pragma once

namespace ofdm {

struct Analyser;

// On return exitRequested is false when a first channel was found, true
// (with the failure lines on the screen) when none was.
void detectChannels(Analyser& a);

}  // namespace ofdm
