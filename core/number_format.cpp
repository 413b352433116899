// Number output and token rules: integers in a width, fixed point, the
// 23-character scientific format, and the syntax checks of typed numbers.
// Rounding is decimal and halves go away from zero, decided on the exact
// decimal expansion of the binary value. Pure: no I/O, no locale.
#include "core/number_format.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace ofdm {

namespace {

constexpr int kSignificantDigits = 15;  // of the scientific format
constexpr int kExponentDigits = 4;      // of the scientific format
constexpr int kScientificWidth = 23;    // characters
// Digits printed beyond the rounding digit on the first try. They tell a
// clear case from a possible exact tie ("5" followed only by zeros), which is
// then printed again with every digit of the binary value.
constexpr int kGuardDigits = 24;
// A long double has a 64-bit significand; used to bound its exact expansion.
constexpr int kSignificandBits = 64;

// printf of one long double into a string, whatever its length.
std::string printExt(const char* format, int precision, Ext value) {
  char small[128];
  const int n = std::snprintf(small, sizeof small, format, precision, value);
  if (n < static_cast<int>(sizeof small)) return std::string(small, static_cast<std::size_t>(n));
  std::vector<char> big(static_cast<std::size_t>(n) + 1);
  std::snprintf(big.data(), big.size(), format, precision, value);
  return std::string(big.data(), static_cast<std::size_t>(n));
}

// Decimal digits (after the first `keep`) that the binary value can have:
// a value m * 2^k (m of 64 bits) has at most 64 - k fraction digits and, as
// an integer, fewer digits than bits. Generous rather than tight.
int exactExtraDigits(Ext absValue) {
  int exponent = 0;
  std::frexp(absValue, &exponent);
  const int bitsBelowOne = kSignificandBits - exponent;
  return kGuardDigits + (bitsBelowOne > 0 ? bitsBelowOne : -bitsBelowOne);
}

// True when digits[from..] is "5" followed only by zeros: the printed guard
// digits cannot tell an exact tie from a value just below or above it.
bool lookLikeTie(const std::string& digits, std::size_t from) {
  if (from >= digits.size() || digits[from] != '5') return false;
  for (std::size_t i = from + 1; i < digits.size(); ++i) {
    if (digits[i] != '0') return false;
  }
  return true;
}

// Keeps digits[0..keep) and rounds on digits[keep], halves up. Returns true
// when the carry runs out of the kept digits ("999" -> "000" plus a carry).
bool roundKept(std::string& digits, std::size_t keep) {
  const bool up = keep < digits.size() && digits[keep] >= '5';
  digits.resize(keep);
  if (!up) return false;
  for (std::size_t i = keep; i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return false;
    }
    digits[i] = '0';
  }
  return true;
}

std::string padLeft(std::string text, int width) {
  if (width > 0 && static_cast<int>(text.size()) < width) {
    text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
  }
  return text;
}

// Text of a value that is not a number or infinite; no number format covers
// them, they come only from a degenerate computation.
std::string nonFinite(Ext value) {
  if (std::isnan(value)) return "NAN";
  return value < 0 ? "-INF" : "INF";
}

// Digits of |value| in "%.<p>Le" form: significand digits without the point,
// and the decimal exponent of the first digit.
struct Expansion {
  std::string digits;
  int exponent10 = 0;
};

Expansion scientificExpansion(Ext absValue, int significant) {
  auto parse = [](const std::string& text) {
    Expansion e;
    const std::size_t ePos = text.find('e');
    for (std::size_t i = 0; i < ePos; ++i) {
      if (text[i] != '.') e.digits.push_back(text[i]);
    }
    e.exponent10 = std::atoi(text.c_str() + ePos + 1);
    return e;
  };
  Expansion e = parse(printExt("%.*Le", significant - 1 + kGuardDigits, absValue));
  if (lookLikeTie(e.digits, static_cast<std::size_t>(significant))) {
    e = parse(printExt("%.*Le", significant - 1 + exactExtraDigits(absValue), absValue));
  }
  return e;
}

}  // namespace

std::string formatInt(long long value, int width) { return padLeft(std::to_string(value), width); }

std::string formatFixed(Ext value, int width, int decimals) {
  if (!std::isfinite(value)) return padLeft(nonFinite(value), width);
  if (decimals < 0) decimals = 0;
  const bool negative = std::signbit(value);
  const Ext magnitude = std::fabs(value);

  std::string text = printExt("%.*Lf", decimals + kGuardDigits, magnitude);
  std::size_t point = text.find('.');
  std::string digits = text.substr(0, point) + text.substr(point + 1);
  std::size_t keep = point + static_cast<std::size_t>(decimals);
  if (lookLikeTie(digits, keep)) {
    text = printExt("%.*Lf", decimals + exactExtraDigits(magnitude), magnitude);
    point = text.find('.');
    digits = text.substr(0, point) + text.substr(point + 1);
    keep = point + static_cast<std::size_t>(decimals);
  }
  if (roundKept(digits, keep)) {
    digits.insert(digits.begin(), '1');
    ++point;
  }

  std::string out;
  const bool writtenZero = digits.find_first_not_of('0') == std::string::npos;
  if (negative && !writtenZero) out.push_back('-');
  out.append(digits, 0, point);
  if (decimals > 0) {
    out.push_back('.');
    out.append(digits, point, std::string::npos);
  }
  return padLeft(std::move(out), width);
}

std::string formatScientific23(Ext value) {
  if (!std::isfinite(value)) return padLeft(nonFinite(value), kScientificWidth);
  std::string digits(kSignificantDigits, '0');
  int exponent10 = 0;
  const bool negative = value < 0;
  if (value != 0) {
    Expansion e = scientificExpansion(std::fabs(value), kSignificantDigits);
    digits = std::move(e.digits);
    exponent10 = e.exponent10;
    if (roundKept(digits, kSignificantDigits)) {
      // 9.99...95 became 10.0...: the carry is a new leading 1.
      digits.insert(digits.begin(), '1');
      digits.resize(kSignificantDigits);
      ++exponent10;
    }
  }

  std::string out;
  out.reserve(kScientificWidth);
  out.push_back(negative ? '-' : ' ');
  out.push_back(digits[0]);
  out.push_back('.');
  out.append(digits, 1, std::string::npos);
  out.push_back('E');
  out.push_back(exponent10 < 0 ? '-' : '+');
  std::string exp = std::to_string(exponent10 < 0 ? -exponent10 : exponent10);
  if (static_cast<int>(exp.size()) < kExponentDigits) {
    exp.insert(0, static_cast<std::size_t>(kExponentDigits) - exp.size(), '0');
  }
  out += exp;
  return out;
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Index after a run of decimal digits starting at i.
std::size_t skipDigits(std::string_view s, std::size_t i) {
  while (i < s.size() && isDigit(s[i])) ++i;
  return i;
}

}  // namespace

std::optional<long long> parseIntegerToken(std::string_view token) {
  std::size_t i = 0;
  bool negative = false;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
    negative = token[i] == '-';
    ++i;
  }
  const std::size_t digitsStart = i;
  if (skipDigits(token, i) != token.size() || digitsStart == token.size()) return std::nullopt;

  // Accumulated as a negative number, whose range includes LLONG_MIN.
  long long value = 0;
  for (; i < token.size(); ++i) {
    const int digit = token[i] - '0';
    if (value < (LLONG_MIN + digit) / 10) {
      return negative ? LLONG_MIN : LLONG_MAX;
    }
    value = value * 10 - digit;
  }
  if (negative) return value;
  return value == LLONG_MIN ? LLONG_MAX : -value;
}

std::optional<Ext> parseRealToken(std::string_view token) {
  // digits [ '.' digits ] [ ('E'|'e') [sign] digits ], with an optional sign
  // in front; a point needs digits on both sides ("5." and ".5" are refused).
  std::size_t i = 0;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
  std::size_t next = skipDigits(token, i);
  if (next == i) return std::nullopt;
  i = next;
  if (i < token.size() && token[i] == '.') {
    next = skipDigits(token, i + 1);
    if (next == i + 1) return std::nullopt;
    i = next;
  }
  if (i < token.size() && (token[i] == 'E' || token[i] == 'e')) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    next = skipDigits(token, i);
    if (next == i) return std::nullopt;
    i = next;
  }
  if (i != token.size()) return std::nullopt;

  const std::string text(token);
  errno = 0;
  const Ext value = std::strtold(text.c_str(), nullptr);
  // Beyond the range of the type: not a number that can be used. (Underflow
  // to 0 or a tiny value is kept.)
  if (std::isinf(value)) return std::nullopt;
  return value;
}

}  // namespace ofdm
