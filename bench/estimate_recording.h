// The recording the estimate's and the report page's benchmarks are made
// of: a 20 ms useful part, guard 1/8, 60 carriers from 600 Hz, 15 dB SNR,
// no silence, at any rate and length.
#pragma once

#include <cstdint>

#include "tools/synth.h"

namespace ofdm::bench {

inline SynthResult estimateRecording(int rate, double seconds, std::uint64_t seed = 1) {
  SynthOptions o;
  o.rate = rate;
  o.useful = 0.020 * rate;
  o.prefix = o.useful / 8.0;
  const double spacing = rate / o.useful;  // Hz
  o.firstCarrier = static_cast<int>(600.0 / spacing);
  o.lastCarrier = o.firstCarrier + 59;
  o.snrDb = 15.0;
  o.silence = 0;
  o.seed = seed;
  o.symbols = static_cast<int>(seconds * rate / (o.useful + o.prefix));
  return synthesize(o);
}

}  // namespace ofdm::bench
