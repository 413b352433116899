// The scale of the fast kernels' bounds on |fast - literal|: 2^kBoundScaleLog2,
// 1 in every ordinary build. A build configured with another
// OFDM_BOUND_SCALE_LOG2 exists only to try the tests: a negative value makes
// every bound too small, which the bound tests must notice; a large positive
// one sends nearly every value to the recompute rules, whose decisions must
// still be the literal ones. Pure header: no I/O.
#pragma once

#include <cmath>

#include "core/numbers.h"

#ifndef OFDM_BOUND_SCALE_LOG2
#define OFDM_BOUND_SCALE_LOG2 0
#endif

namespace ofdm {

inline constexpr int kBoundScaleLog2 = OFDM_BOUND_SCALE_LOG2;

// A derived bound as the kernels use it.
inline Ext scaledBound(Ext bound) { return kBoundScaleLog2 == 0 ? bound : std::ldexp(bound, kBoundScaleLog2); }

}  // namespace ofdm
