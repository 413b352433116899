// Test support for the timing tests: synthesized cyclic-prefix recordings
// cut so that they start inside a symbol, with the truth the timing stages
// must find, and a few constructed sample patterns.
#pragma once

#include <algorithm>
#include <vector>

#include "core/numbers.h"
#include "tools/synth.h"

namespace ofdm::test {

struct TimingSignal {
  int rate = 0;           // Hz
  int useful = 0;         // samples: U, the ACF lag to be found
  int prefix = 0;         // samples: G
  bool halfGrid = false;  // tones on the half grid: inverted prefix, negative extremum
  int cut = 0;            // samples dropped from the start of the synthesized signal
};

struct TimingRecording {
  OneBasedArray<Real, kSampleCount> samples;
  int symbolLength = 0;  // samples: U + G
  int firstEdge = 0;     // index (1..symbolLength) where the first whole symbol's prefix starts
};

// A clean recording: tones spaced rate / U from about 600 Hz to 2500 Hz,
// DQPSK data, no noise. Dropping `cut` samples moves the first symbol edge
// to 1 + (L - cut mod L) mod L.
inline TimingRecording timingRecording(const TimingSignal& t, unsigned seed = 7) {
  SynthOptions o;
  o.rate = t.rate;
  o.useful = t.useful;
  o.prefix = t.prefix;
  const double spacing = static_cast<double>(t.rate) / t.useful;  // Hz
  o.firstCarrier = static_cast<int>(600.0 / spacing);
  o.lastCarrier = static_cast<int>(2500.0 / spacing);
  o.halfGrid = t.halfGrid;
  o.modulation = SynthModulation::Dqpsk;
  o.symbols = defaultSymbolCount(t.useful + t.prefix, kSampleCount + t.cut);
  o.seed = seed;
  const SynthResult r = synthesize(o);
  TimingRecording rec;
  rec.symbolLength = t.useful + t.prefix;
  for (int i = 1; i <= kSampleCount; ++i) {
    rec.samples[i] = r.samples[static_cast<std::size_t>(t.cut + i - 1)];
  }
  rec.firstEdge = 1 + (rec.symbolLength - t.cut % rec.symbolLength) % rec.symbolLength;
  return rec;
}

}  // namespace ofdm::test
