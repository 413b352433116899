// Per-symbol tone demodulation: the cosine and sine sums of one channel over
// the useful part of every symbol, then the DPSK phase steps or the QAM
// rotation, scaled into the unit square.
// Pure numeric kernel: no console, no files, no analysis state.
#pragma once

#include <span>

#include "core/numbers.h"

namespace ofdm {

inline constexpr int kDiagramMaxSymbols = 550;  // symbols demodulated at most
inline constexpr int kDiagramSymbolMargin = 2;  // symbols left out: N = 7850 div baudLength - 2
inline constexpr int kDiagramMinSymbols = 2;    // a diagram needs one phase step at least
inline constexpr Ext kToneTwoPi = 6.283185307179586L;
inline constexpr Ext kQamDiagonal = 0.7853981633974483L;  // rad: the diagonal
inline constexpr Ext kQamMinStart = 100000.0L;            // start of the smallest magnitude

// Where the symbols are and which tone is measured.
struct ToneParams {
  Real samplingFrequency = 0;  // Hz
  int baudLength = 0;          // samples: symbol length, step between windows
  int acfLag = 0;              // samples: window length (useful part)
  int firstBaudEdge = 0;       // sample index of the first symbol edge
  int channelNumber = 0;       // k: tone at (k + channelShift) * deltaF
  Real deltaF = 0;             // Hz: subcarrier spacing
  Real channelShift = 0;       // 0.0 or 0.5
  // The order in which the angle is multiplied out, which shows in the last
  // bits of the sums: false, (k + shift) * 2pi * deltaF * n / fs (channel
  // detection, demodulation); true, 2pi * (k + shift) * deltaF * n / fs (the
  // spacing search).
  bool twoPiFirst = false;
};

// The angle (rad) of sample index n for the tone of p, in extended precision
// in the order p asks for.
Ext tonePhase(const ToneParams& p, int n);

// N = 7850 div baudLength - 2, at most 550; cut further to the windows that
// lie wholly inside samples 1..7850 (counting stops at the first window that
// does not); 0 when baudLength or acfLag is not positive.
int symbolCountFor(const ToneParams& p);

// Sets work (0-based: work[i - 1] is entry i) to 0 and adds the symbol sums
// of symbols s = 1..N: real part in entry s, imaginary part in entry N + s.
// Returns N (symbolCountFor(p)). With N below 2 there is no diagram and work
// stays all 0. samples is 0-based.
int computeSymbolSums(std::span<const Real, kSampleCount> samples, const ToneParams& p,
                      std::span<Real, kWorkSize> work);

// computeSymbolSums followed by the DPSK phase steps (dpskMode) or the QAM
// rotation, each scaled by 1 / (m + 1). Returns N; with N below 2 work stays
// all 0.
int demodulate(std::span<const Real, kSampleCount> samples, const ToneParams& p, bool dpskMode,
               std::span<Real, kWorkSize> work);

// The two steps after the sums, on N >= 2 symbol values in work, for tests
// and callers that bring their own values.
void dpskPhaseSteps(std::span<Real, kWorkSize> work, int symbolCount);
void qamRotation(std::span<Real, kWorkSize> work, int symbolCount);

}  // namespace ofdm
