// Pieces of the number prompts that several screens share: the channel
// range line and the typed deltaF below a menu.
#pragma once

#include <optional>

#include "display/console.h"

namespace ofdm {

// A message that the next screen would replace at once is held this long
// (us), so that it can be read; the hold reads no key, so nothing typed ahead
// is lost.
inline constexpr int kMessageHold = 2'000'000;

// "     it must be the number from range " first..last, each in 3 columns,
// and a line end.
void writeChannelRange(Console& c, int firstChannel, int lastChannel);

// The channel typed on one line when it lies in first..last; nullopt when
// the entry is refused (not an integer, out of range).
std::optional<int> readChannelInRange(Console& c, int firstChannel, int lastChannel);

// A deltaF typed below a menu: the old value (Hz, `width` columns with
// `decimals` decimals) and the request, one line read. A number strictly
// between 10 and 300 Hz is accepted; another number writes "uncorrect
// deltaF value, put again" and holds it on screen for a moment (no key is
// read); a text that is no number writes nothing.
struct DeltaFEntry {
  std::optional<Real> accepted;  // Hz
  bool wasNumber = false;        // a number was typed (accepted or not)
};
DeltaFEntry readDeltaF(Console& c, Real oldDeltaF, int width, int decimals);

}  // namespace ofdm
