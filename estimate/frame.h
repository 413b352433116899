// The frame of pilot symbols: symbols whose values repeat every N symbols.
#pragma once

#include <optional>

#include "estimate/carrier_values.h"

namespace ofdm {

inline constexpr int kMaxPilotSymbolEvery = 32;  // longest pilot period searched, symbols

struct PilotFrame {
  int every = 0;   // N: a pilot symbol every N symbols
  int offset = 0;  // index of the first pilot symbol among the measured symbols, 0..N-1
  double similarity = 0;  // 0..1: how closely the pilot symbols repeat
  bool isPilot(int symbol) const { return every > 0 && symbol % every == offset; }
};

// The pilot frame of the carriers in columns [from, to] of cv, or none when
// no symbol repeats at a fixed period (or there are too few symbols to tell).
std::optional<PilotFrame> findPilotFrame(const CarrierValues& cv, int from, int to);

}  // namespace ofdm
