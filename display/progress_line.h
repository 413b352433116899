// The progress rows of a long computation: the count the computation has
// reached, and below it the hint that any key interrupts it. Every stage
// that shows progress writes it through here, so the rows look alike.
#pragma once

#include <string_view>

#include "display/console.h"

namespace ofdm {

inline constexpr std::string_view kInterruptHint = "You may interrupt process for exit by pressing any key";

// From column 2 of `row`: `count` with a line end, then the hint with one.
inline void writeProgress(Console& c, int row, std::string_view count) {
  constexpr int kColumn = 2;  // screens start at column 2
  c.moveCursor(kColumn, row);
  c.writeLine(count);
  c.writeLine(kInterruptHint);
}

}  // namespace ofdm
