// Per-symbol tone demodulation: the cosine and sine sums of one channel over
// the useful part of every symbol, then the DPSK phase steps or the QAM
// rotation, scaled into the unit square.
// Pure numeric kernel: no console, no files, no analysis state.
#pragma once

#include <span>

#include "core/numbers.h"

namespace ofdm {

// Where the symbols are and which tone is measured.
struct ToneParams {
  Real samplingFrequency = 0;  // Hz
  int baudLength = 0;          // samples: symbol length, step between windows
  int acfLag = 0;              // samples: window length (useful part)
  int firstBaudEdge = 0;       // sample index of the first symbol edge
  int channelNumber = 0;       // k: tone at (k + channelShift) * deltaF
  Real deltaF = 0;             // Hz: subcarrier spacing
  Real channelShift = 0;       // 0.0 or 0.5
};

// N = 7850 div baudLength - 2, at most 550; cut further to the windows that
// lie wholly inside samples 1..7850; 0 when baudLength or acfLag is not
// positive.
int symbolCountFor(const ToneParams& p);

// Sets work (0-based: work[i - 1] is entry i) to 0 and adds the symbol sums
// of symbols s = 1..N: real part in entry s, imaginary part in entry N + s.
// Returns N (symbolCountFor(p)). samples is 0-based.
int computeSymbolSums(std::span<const Real, kSampleCount> samples, const ToneParams& p,
                      std::span<Real, kWorkSize> work);

// computeSymbolSums followed by the DPSK phase steps (dpskMode) or the QAM
// rotation, each scaled by 1 / (m + 1). Returns N.
int demodulate(std::span<const Real, kSampleCount> samples, const ToneParams& p, bool dpskMode,
               std::span<Real, kWorkSize> work);

}  // namespace ofdm
