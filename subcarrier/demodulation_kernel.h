// Per-symbol tone demodulation: the cosine and sine sums of one channel over
// the useful part of every symbol, then the DPSK phase steps or the QAM
// rotation, scaled into the unit square.
// Pure numeric kernel: no console, no files, no analysis state.
#pragma once

#include <span>

#include "core/numbers.h"
#include "subcarrier/phasor_sums.h"

namespace ofdm {

inline constexpr int kDiagramMaxSymbols = 550;  // symbols demodulated at most
inline constexpr int kDiagramSymbolMargin = 2;  // symbols left out: N = 7850 div baudLength - 2
inline constexpr int kDiagramMinSymbols = 2;    // a diagram needs one phase step at least
inline constexpr Ext kToneTwoPi = 6.283185307179586L;
inline constexpr Ext kQamDiagonal = 0.7853981633974483L;  // rad: the diagonal
inline constexpr Ext kQamMinStart = 100000.0L;            // start of the smallest magnitude
inline constexpr Ext kDiagramPixelsPerUnit = 100.0L;      // pixels per unit of a point component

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

// The tone sums below (ToneSums) are those of x[n] cos(phi_n) and
// x[n] sin(phi_n) over samples a..b (1-based, inside the recording),
// phi_n = tonePhase(p, n).

// Term after term, each from its own angle and stored as Real: the loops of
// the stages.
ToneSums literalToneSums(std::span<const Real, kSampleCount> samples, const ToneParams& p, long long a, long long b);

// Samples between two phasors set from their own angle.
inline constexpr long long kTonePhasorAnchor = 128;

// From phasors: every 128th sample takes cos and sin of its own angle, the
// samples between step on by multiplying with e^(i theta), theta =
// tonePhase(p, 1); the sums stay in Ext until they are stored. Two sines per
// 128 samples instead of two per sample; toneMagnitudeBound says how far the
// result can lie from the literal one.
ToneSums phasorToneSums(std::span<const Real, kSampleCount> samples, const ToneParams& p, long long a, long long b);

// Sum of |x[n]| over samples a..b.
Ext windowAbsSum(std::span<const Real, kSampleCount> samples, long long a, long long b);

// What a sum over samples a..b, stored as Real after every term, can lose
// to those storings: a stored value v moves by at most half an ulp of it,
// 2^-53 x 2^floor(log2 |v|), and |v| is at most X_j, the sum of |x| up to
// and including the term. Over the terms whose sample is not 0 (adding 0
// stores the sum unchanged) this is the sum of min(X_j, sqrt(2) 2^floor(log2
// X_j)), in units of 2^-53 (PairRoundingWeight): the pair (cos, sin) moves
// by at most the length of its two half ulps, which is at most |(c, s)| <=
// X_j, and at most sqrt(2) times the half ulp of X_j.
Ext roundingWeight(std::span<const Real, kSampleCount> samples, long long a, long long b);

// The largest sum of |x| and the largest rounding weight over the N symbol
// windows, each on its own. The windows depend on the symbol timing of p
// alone, not on its tone, so a search over tones forms these once.
struct SymbolWindowWeights {
  Ext absSum = 0;          // sum of |x|
  Ext roundingWeight = 0;  // roundingWeight, units of 2^-53
};
SymbolWindowWeights largestSymbolWeights(std::span<const Real, kSampleCount> samples, const ToneParams& p);

// How far the magnitude sqrt(c^2 + s^2) (formed in Ext) of phasor sums can
// lie from that of the literal sums, and so also how far each of the two
// sums can, for any tone whose angles stay within widestPhase (rad, in
// magnitude) and whose one-sample angle is at most sampleAngle, over `terms`
// samples whose magnitudes sum to at most w.absSum and whose rounding weight
// is at most w.roundingWeight.
//
// With u = 2^-53, e = 2^-64, m = terms, X = absSum, R = roundingWeight and
// P = widestPhase, the pair of sums, as a vector, lies from the exact pair
// within
// - the loop: u R + (m + 3 + 4 P) e X. The storing of every partial pair as
//   Real is u R (see roundingWeight); the additions in Ext round each
//   component by e of itself, so the pair by e X_j <= e X; a term is within
//   3 e of x times its unit phasor at the computed angle (cos or sin, the
//   product), and the angle within 4 e P of the exact one (four roundings),
//   which turns the phasor by as much.
// - the phasors: u X + sqrt(2) (m + 11 + 5 S + 7 P + 3 S theta) e X, S =
//   127 the most steps from an anchor: the anchor angle within 4 e P, its
//   cos and sin within e each, S steps of under 5 e each, theta within 3 e
//   of its own (S x 3 e theta), the additions in Ext (each component on its
//   own, hence sqrt(2) for the pair) and the final storing as Real (u of
//   each component: u of the pair).
// A magnitude is 1-Lipschitz in the pair, so it moves by at most their sum
// D, and by the roundings of forming it on each side, 2 (u + 3 e) X. The
// bound is that, 2^-20 larger for the second-order terms and the rounding
// of the bound itself. Infinite when not finite, or when the first-order
// terms are not small (above 2^-30 of X: only a degenerate tone).
Ext toneMagnitudeBound(const SymbolWindowWeights& w, long long terms, Ext widestPhase, Ext sampleAngle);

// Sets work (0-based: work[i - 1] is entry i) to 0 and adds the symbol sums
// of symbols s = 1..N: real part in entry s, imaginary part in entry N + s.
// Returns N (symbolCountFor(p)). With N below 2 there is no diagram and work
// stays all 0. samples is 0-based.
int computeSymbolSums(std::span<const Real, kSampleCount> samples, const ToneParams& p,
                      std::span<Real, kWorkSize> work);

// The same symbol sums from phasors (phasorToneSums). Returns N.
int computeSymbolSumsPhasor(std::span<const Real, kSampleCount> samples, const ToneParams& p,
                            std::span<Real, kWorkSize> work);

// How far the magnitude of each of the N points of computeSymbolSumsPhasor,
// and each of its components, can lie from the literal one:
// toneMagnitudeBound with the largest window weights and the widest angle
// of any symbol (at the end of the last window), which bound those of every
// symbol.
Ext symbolSumsBound(const ToneParams& p, int n, const SymbolWindowWeights& largest);

// Pixel offset of a point component from the diagram centre: rounded half
// to even on the extended product.
inline long long diagramPixelOffset(Real component) {
  return roundHalfEven(kDiagramPixelsPerUnit * static_cast<Ext>(component));
}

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
