// The table of realistic transmitters: the estimate's band, pilots, frame and
// modulation against the synthesizer's truth, case by case.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "estimate/blind_estimate.h"
#include "tools/synth.h"

namespace ofdm {

struct SignalCase {
  SynthOptions options;
  double signalSeconds = 0;  // s
};

// One recording per seed: rates 8000..48000 Hz, useful part 4 to 40 ms, guard
// 1/16 to 1/3, 3 to 100 carriers, both grids, offsets within +-30 Hz; the
// transmit filter and the clipper (4 to 10 dB) in half the cases, pilot
// symbols (every 4 to 16) in half, edge pilots in half of those; every
// modulation class, the coherent ones with pilot symbols (without a
// reference they make the same signal as the differential ones); an echo of
// up to 2 ms at -6 dB or weaker in 40 %; SNR 8 to 30 dB or none; 2 to 8 s of
// signal after up to 1 s of silence.
SignalCase drawSignalCase(std::uint64_t seed);

struct SignalHits {
  bool found = false, useful = false, symbol = false, spacing = false, grid = false, band = false, pilots = false,
       frame = false, modulation = false;
  bool all() const { return found && useful && symbol && spacing && grid && band && pilots && frame && modulation; }
};

SignalHits judgeSignal(const SynthTruth& truth, const EstimateOutcome& outcome);

// One line describing a miss: the case's parameters and what the estimate said.
std::string describeMiss(const SignalCase& c, const EstimateOutcome& outcome);

}  // namespace ofdm
