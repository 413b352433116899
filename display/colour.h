// The 16 colours of the text console and the graphics surface, by meaning.
#pragma once

#include <cstdint>

namespace ofdm {

enum class Colour : std::int8_t {
  Default = -1,  // the terminal's own colour (start-up colours of the console)
  Black = 0,
  Blue = 1,
  Green = 2,
  Cyan = 3,
  Red = 4,
  Magenta = 5,
  Brown = 6,
  LightGrey = 7,
  DarkGrey = 8,
  LightBlue = 9,
  LightGreen = 10,
  LightCyan = 11,
  LightRed = 12,
  LightMagenta = 13,
  Yellow = 14,
  White = 15,
};

}  // namespace ofdm
