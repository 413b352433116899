// Mean removal and power-of-two level setting of the recording. Pure.
#pragma once

#include <span>

#include "core/numbers.h"

namespace ofdm {

inline constexpr Ext kTargetRms = 1000;  // sample units
inline constexpr long kMaxLevelFactor = 65536;

struct Normalisation {
  Ext mean = 0;  // removed from every sample
  Ext rms = 0;   // of the mean-free samples, before scaling
  bool amplify = false;
  long factor = 1;  // the power of two the samples were multiplied or divided by
};

// Removes the mean and scales by the largest power of two not above
// rms / 1000 (or 1000 / rms when amplifying), at most 65536, so the level
// ends between 500 and 2000 whatever the recording level. A recording of
// equal samples (rms 0) becomes all zeros: 1 / 0 is infinite, so the factor
// stops at its cap of 65536 and 0 times it stays 0.
Normalisation normaliseInPlace(std::span<Real> samples);

}  // namespace ofdm
