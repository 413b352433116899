#include "input/normalisation_kernel.h"

#include <cmath>
#include <limits>

namespace ofdm {

Normalisation normaliseInPlace(std::span<Real> samples) {
  Normalisation n;
  const Ext count = static_cast<Ext>(samples.size());
  if (samples.empty()) return n;

  Ext sum = 0;
  for (Real v : samples) sum += v;
  n.mean = sum / count;
  for (Real& v : samples) v = static_cast<Real>(v - n.mean);

  Ext squares = 0;
  for (Real v : samples) squares += static_cast<Ext>(v) * v;
  n.rms = std::sqrt(squares / count);

  Ext q = n.rms / kTargetRms;
  if (q < 1) {
    n.amplify = true;
    q = (q == 0) ? std::numeric_limits<Ext>::infinity() : 1 / q;
  }
  long k = kMaxLevelFactor;
  while (k > q) k /= 2;
  n.factor = k;

  for (Real& v : samples) {
    v = n.amplify ? static_cast<Real>(static_cast<Ext>(v) * k) : static_cast<Real>(v / static_cast<Ext>(k));
  }
  return n;
}

}  // namespace ofdm
