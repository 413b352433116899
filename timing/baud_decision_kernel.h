// Symbol length decision, the pure part: whether the best candidate of the
// search is unique and clearly above the others. Inline and pure (no
// console, no state), so the search kernel and the stage share it.
#pragma once

#include <algorithm>
#include <cmath>
#include <span>

#include "core/numbers.h"

namespace ofdm {

// r (root mean square of the other normalised scores over all candidates)
// up to this value is reliable.
inline constexpr Ext kReliabilityLimit = 0.85L;

struct BaudDecision {
  int candidatesAtOne = 0;  // candidates whose normalised score equals 1 exactly
  Ext r = 0;                // spread of the other scores; set only for one candidate at 1
  bool reliable = false;
};

// Judges the normalised scores work[c - 1], c = 1..baudCandidateCount (the
// count is clipped to the buffer). Reliable only when exactly one candidate
// scores 1 and r <= 0.85. No candidate at 1 (every score 0, as when the
// correlated window was empty) is unreliable too.
inline BaudDecision computeBaudDecision(std::span<const Real, kWorkSize> work, int baudCandidateCount) {
  BaudDecision d;
  const int count = std::clamp(baudCandidateCount, 0, kWorkSize);
  int atOne = 0;
  for (int c = 1; c <= count; ++c) {
    if (work[static_cast<std::size_t>(c - 1)] == 1) {
      ++d.candidatesAtOne;
      atOne = c;
    }
  }
  if (d.candidatesAtOne != 1) return d;
  Ext sum = 0;
  for (int c = 1; c <= count; ++c) {
    if (c == atOne) continue;
    const Ext w = work[static_cast<std::size_t>(c - 1)];
    sum += w * w;
  }
  d.r = std::sqrt(sum / count);
  d.reliable = d.r <= kReliabilityLimit;
  return d;
}

}  // namespace ofdm
