// Number output and input rules shared by the console and the text files:
// integers in a width, fixed-point reals, the 23-character scientific format
// of the listing files, and the token rules of typed and filed numbers.
// Pure: no I/O.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/numbers.h"

namespace ofdm {

// Decimal, right-aligned in `width` columns, never cut; width 0 adds no blanks.
std::string formatInt(long long value, int width);

// Fixed point rounded to `decimals` decimals, '-' only when the written value
// is negative, right-aligned in `width` columns, never cut.
std::string formatFixed(Ext value, int width, int decimals);

// The 23-character scientific format of the listing files: sign or blank,
// one digit, '.', 14 digits, 'E', exponent sign and 4 digits; rounded to 15
// significant digits, halves up. 8000 -> " 8.00000000000000E+0003".
std::string formatScientific23(Ext value);

// A whole token (no blanks inside) that must form an integer: optional sign
// and decimal digits, nothing else. Values beyond the long long range
// saturate to its ends; callers check the range they need.
std::optional<long long> parseIntegerToken(std::string_view token);

// A whole token that must form a real: optional sign, digits, optional
// fraction, optional exponent with E or e.
std::optional<Ext> parseRealToken(std::string_view token);

}  // namespace ofdm
