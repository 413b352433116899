// The shared number prompts.
#include "display/prompts.h"

namespace ofdm {

namespace {

constexpr int kChannelWidth = 3;    // characters of a channel number
constexpr Real kDeltaFAbove = 10;   // Hz: a typed deltaF must lie strictly
constexpr Real kDeltaFBelow = 300;  // between these

}  // namespace

// Nothing ties these bounds to the check in readChannelInRange, so a caller must pass both the
// same pair.
void writeChannelRange(Console& c, int firstChannel, int lastChannel) {
  c.write("     it must be the number from range ");
  c.writeInt(firstChannel, kChannelWidth);
  c.write("...");
  c.writeInt(lastChannel, kChannelWidth);
  c.writeLine();
}

std::optional<int> readChannelInRange(Console& c, int firstChannel, int lastChannel) {
  const std::optional<int> k = c.readInt();
  // Testing k first keeps an empty optional from being dereferenced; with firstChannel above
  // lastChannel every number is refused.
  if (k && *k >= firstChannel && *k <= lastChannel) return k;
  return std::nullopt;
}

DeltaFEntry readDeltaF(Console& c, Real oldDeltaF, int width, int decimals) {
  c.write("The old deltaF was ");
  c.writeReal(oldDeltaF, width, decimals);
  c.writeLine("Hz, put the new value");
  DeltaFEntry e;
  const std::optional<Real> v = c.readReal();
  if (!v) return e;
  e.wasNumber = true;
  // 10 and 300 themselves are refused, 10.5 passes; a NaN would fail both comparisons.
  if (*v > kDeltaFAbove && *v < kDeltaFBelow) {
    e.accepted = v;
    return e;
  }
  c.writeLine("uncorrect deltaF value, put again");
  c.pause(kMessageHold);
  // Here accepted is empty but wasNumber is true; nothing loops, so asking again is up to the
  // caller.
  return e;
}

}  // namespace ofdm
