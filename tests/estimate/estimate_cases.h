// What the estimate's tables share: a small deterministic generator for
// drawing the cases (the synthesizer has its own for the signal), and the
// truth's figures as the estimate should report them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "estimate/blind_estimate.h"
#include "tools/synth.h"

namespace ofdm {

class Draw {
 public:
  explicit Draw(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 1) {}
  double uniform() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<double>(state_ >> 11) * 0x1.0p-53;
  }
  double between(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  int pick(int n) { return std::min(n - 1, static_cast<int>(uniform() * n)); }

 private:
  std::uint64_t state_;
};

inline double circularDistance(double a, double b) {
  const double d = std::abs(a - b) - std::floor(std::abs(a - b));
  return std::min(d, 1.0 - d);
}

// The timing and grid fields against the truth, within the goal's
// tolerances: useful length 0.5 sample, symbol length 1 sample, spacing
// 0.5 %, grid offset 0.05 of a spacing.
struct TimingHits {
  bool useful = false, symbol = false, spacing = false, grid = false;
};

inline TimingHits judgeTiming(const SynthTruth& t, const BlindEstimate& e) {
  const double spacing = t.rate / t.useful;
  // The grid seen by the estimate: carriers at (k + shift) spacing + offset.
  const double grid = t.channelShift + t.offset / spacing;
  TimingHits h;
  h.useful = std::abs(e.usefulLength - t.useful) <= 0.5;
  h.symbol = std::abs(e.symbolLength - t.symbol) <= 1.0;
  h.spacing = std::abs(e.spacing - spacing) <= 0.005 * spacing;
  h.grid = circularDistance(e.gridOffset, grid - std::floor(grid)) <= 0.05;
  return h;
}

inline std::vector<double> toDoubles(const std::vector<std::int16_t>& s) { return {s.begin(), s.end()}; }

}  // namespace ofdm
