// libFuzzer target: the token rules of typed and filed numbers, and the two
// real formats read back. The first byte picks the check:
//   0: the rest as an integer token, against an independent syntax check
//      and its own formatting
//   1: the rest as a real token, against an independent syntax check and
//      strtold, then formatted and read back as below
//   2: eight bytes as a double, formatted in both formats and read back
// A token that breaks its rule, a formatted text of the wrong shape, or one
// that reads back further from the value than its rounding allows is a
// fault.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/number_format.h"

namespace {

using ofdm::Ext;

void check(bool ok) {
  if (!ok) std::abort();
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool allDigits(std::string_view s) {
  for (char c : s) {
    if (!isDigit(c)) return false;
  }
  return true;
}

std::string_view withoutSign(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  return s;
}

// [sign] digits ['.' digits] [(E|e) [sign] digits], written out again here
// as a grammar rather than as a scanner.
bool isRealSyntax(std::string_view s) {
  s = withoutSign(s);
  std::string_view mantissa = s;
  std::string_view exponent;
  const std::size_t e = s.find_first_of("Ee");
  if (e != std::string_view::npos) {
    mantissa = s.substr(0, e);
    exponent = withoutSign(s.substr(e + 1));
    if (exponent.empty() || !allDigits(exponent)) return false;
  }
  const std::size_t point = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, point);
  if (whole.empty() || !allDigits(whole)) return false;
  if (point == std::string_view::npos) return true;
  const std::string_view fraction = mantissa.substr(point + 1);
  return !fraction.empty() && allDigits(fraction);
}

Ext readBack(const std::string& text) { return std::strtold(text.c_str(), nullptr); }

// The 23-character format: sign or blank, digit, '.', 14 digits, 'E', sign,
// 4 digits; the value rounded to 15 significant digits.
void checkScientific(Ext value) {
  const std::string t = ofdm::formatScientific23(value);
  if (!std::isfinite(value)) return;
  check(t.size() == 23);
  check(t[0] == (value < 0 ? '-' : ' '));
  check(isDigit(t[1]) && t[2] == '.' && allDigits(t.substr(3, 14)));
  check(t[17] == 'E' && (t[18] == '+' || t[18] == '-') && allDigits(t.substr(19, 4)));
  check(value == 0 ? t[1] == '0' : t[1] != '0');
  const int exponent10 = std::atoi(t.c_str() + 18);
  const Ext back = readBack(t);
  // Far below the normal range the bound itself is not representable.
  if (exponent10 - 14 > LDBL_MIN_10_EXP) {
    const Ext half = 0.5L * std::pow(10.0L, exponent10 - 14);
    // The read-back itself rounds to the nearest long double.
    check(std::fabs(back - value) <= half * (1 + 1e-15L) + std::fabs(value) * 1e-18L);
  }
  // The format is the one the listing files are read back with.
  const std::optional<Ext> parsed = ofdm::parseRealToken(std::string_view(t).substr(1));
  check(parsed.has_value());
}

// Fixed point: right-aligned in `width`, never cut, `decimals` fraction
// digits, '-' only when the written value is negative.
void checkFixed(Ext value, int width, int decimals) {
  if (!std::isfinite(value) || std::fabs(value) > 1e30L) return;
  const std::string t = ofdm::formatFixed(value, width, decimals);
  check(static_cast<int>(t.size()) >= width);
  std::string_view body(t);
  while (!body.empty() && body.front() == ' ') body.remove_prefix(1);
  check(static_cast<int>(t.size()) == width || body.size() == t.size());
  const bool minus = !body.empty() && body.front() == '-';
  const std::string_view digits = minus ? body.substr(1) : body;
  const std::size_t point = digits.find('.');
  if (decimals == 0) {
    check(point == std::string_view::npos && !digits.empty() && allDigits(digits));
  } else {
    check(point != std::string_view::npos && point > 0);
    check(allDigits(digits.substr(0, point)) && digits.size() - point - 1 == static_cast<std::size_t>(decimals));
    check(allDigits(digits.substr(point + 1)));
  }
  const Ext back = readBack(std::string(body));
  check(!minus || back < 0);
  check(minus || value >= 0 || back == 0);
  const Ext half = 0.5L * std::pow(10.0L, -decimals);
  check(std::fabs(back - value) <= half + std::fabs(value) * 1e-17L);
}

void checkFormats(Ext value, std::uint8_t shape) {
  checkScientific(value);
  checkFixed(value, shape % 16, (shape / 16) % 10);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view token(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: {
      const std::optional<long long> v = ofdm::parseIntegerToken(token);
      const std::string_view digits = withoutSign(token);
      check(v.has_value() == (!digits.empty() && allDigits(digits)));
      if (!v) break;
      if (*v != LLONG_MAX && *v != LLONG_MIN) {
        // Not saturated: the token's value exactly.
        check(ofdm::parseIntegerToken(ofdm::formatInt(*v, 0)) == v);
        check(static_cast<Ext>(*v) == std::strtold(std::string(token).c_str(), nullptr));
      } else {
        check(std::fabs(std::strtold(std::string(token).c_str(), nullptr)) >= 9.2e18L);
      }
      break;
    }
    case 1: {
      const std::optional<Ext> v = ofdm::parseRealToken(token);
      const bool syntax = isRealSyntax(token);
      check(!v || syntax);
      if (!syntax) break;
      const Ext expected = std::strtold(std::string(token).c_str(), nullptr);
      check(v.has_value() == std::isfinite(expected));
      if (!v) break;
      check(*v == expected);
      checkFormats(*v, static_cast<std::uint8_t>(size));
      break;
    }
    default: {
      if (size < 9) break;
      double d;
      std::memcpy(&d, data + 1, sizeof d);
      checkFormats(d, size > 9 ? data[9] : 0);
      break;
    }
  }
  return 0;
}
