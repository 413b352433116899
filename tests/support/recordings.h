// Test support: the demo-like recording (8000 Hz, useful part 144, prefix
// 16, 36 carriers on the half grid) written as DATAOFDM.WAV in the working
// directory, with a choice of seed, noise and silence.
#pragma once

#include "tools/synth.h"

namespace ofdm::test {

inline SynthOptions demoLikeRecording(std::uint64_t seed, double snrDb, int silence) {
  SynthOptions o;
  o.rate = 8000;
  o.useful = 144;
  o.prefix = 16;
  o.firstCarrier = 10;
  o.lastCarrier = 45;
  o.halfGrid = true;
  o.snrDb = snrDb;
  o.silence = silence;
  o.seed = seed;
  o.symbols = defaultSymbolCount(160, silence + 7850 + kSynthWaveSkipReserve);
  return o;
}

inline void writeWaveRecording(const SynthOptions& o) { writeWav("DATAOFDM.WAV", o.rate, synthesize(o).samples); }

}  // namespace ofdm::test
