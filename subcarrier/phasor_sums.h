// Sums of x[n] e^(i phi_n) over a stretch of the recording: the pair as the
// stages store it, with its magnitude, and the phasor form of the sums,
// where every few samples the phasor is set from cos and sin of its own
// angle and the samples between step it on by multiplying with e^(i theta).
// Shared by the channel, trial and spectrum sums; the fast ones' bounds
// count the steps. Pure header: no I/O.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>

#include "core/numbers.h"

namespace ofdm {

// The cosine and sine sums of one tone or spectrum point, as stored.
struct ToneSums {
  Real cosine = 0;
  Real sine = 0;
};

// Stores the magnitude of sums, formed in Ext from the stored pair, in
// entry k of work (1-based) and the sine sum in entry n + k; returns the
// magnitude.
inline Real storeMagnitudeAndSine(std::span<Real, kWorkSize> work, int n, int k, const ToneSums& sums) {
  const Ext c = sums.cosine;
  const Ext s = sums.sine;
  const Real magnitude = static_cast<Real>(std::sqrt(c * c + s * s));
  work[static_cast<std::size_t>(k - 1)] = magnitude;
  work[static_cast<std::size_t>(n + k - 1)] = sums.sine;
  return magnitude;
}

// What storing a pair of partial sums (cos, sin) as Real after every term
// can move it, summed over the terms, in units of 2^-53. With X the sum of
// |terms| up to and including one, each component moves by at most its half
// ulp, 2^-53 x 2^floor(log2 |v|) with |v| <= X, so the pair by at most
// min(X, sqrt(2) 2^floor(log2 X)). X is taken 2^-20 larger: that covers the
// rounding of X itself and the errors the partial sums carry, far below
// 2^-20 of X wherever a bound built on this is finite. X only grows, so the
// power of two below it is stepped up rather than taken from a logarithm.
class PairRoundingWeight {
 public:
  // The next term, |term| as magnitude; a term of 0 stores the sum unchanged
  // and is not counted.
  void add(Ext magnitude) {
    if (!(magnitude > 0)) return;
    partial_ += magnitude;
    const Ext x = partial_ * (1 + 0x1p-20L);
    if (!std::isfinite(x)) {
      weight_ = x;  // no bound
      return;
    }
    if (scale_ == 0) scale_ = std::ldexp(Ext{1}, std::ilogb(x));
    while (x >= 2 * scale_) scale_ *= 2;
    weight_ += std::min(x, kSqrt2 * scale_);
  }
  Ext weight() const { return weight_; }

 private:
  static constexpr Ext kSqrt2 = 1.4142135623730951L * (1 + 0x1p-50L);  // rounded up
  Ext partial_ = 0;
  Ext scale_ = 0;  // 2^floor(log2 x)
  Ext weight_ = 0;
};

// The sums of a phasor walk, kept in Ext.
struct PhasorSums {
  Ext cosine = 0;
  Ext sine = 0;
};

// Samples a..b (1-based, inside the recording); phaseAt(n) is the angle
// (rad) a phasor is set from at n = a, a + anchorEvery, ...; stepCos and
// stepSin are cos and sin of the angle of one sample. The sums stay in Ext
// and are added in index order.
template <class PhaseAt>
PhasorSums steppedPhasorSums(std::span<const Real, kSampleCount> samples, long long a, long long b,
                             long long anchorEvery, PhaseAt&& phaseAt, Ext stepCos, Ext stepSin) {
  PhasorSums sums;
  for (long long anchor = a; anchor <= b; anchor += anchorEvery) {
    const Ext phase = phaseAt(anchor);
    Ext c = std::cos(phase);
    Ext s = std::sin(phase);
    const long long last = std::min(b, anchor + anchorEvery - 1);
    for (long long n = anchor; n <= last; ++n) {
      const Ext x = samples[static_cast<std::size_t>(n - 1)];
      sums.cosine += x * c;
      sums.sine += x * s;
      const Ext nextCos = c * stepCos - s * stepSin;
      s = s * stepCos + c * stepSin;
      c = nextCos;
    }
  }
  return sums;
}

}  // namespace ofdm
