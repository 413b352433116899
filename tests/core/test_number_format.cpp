// Number formats and token rules: widths, rounding of ties and carries,
// the 23-character scientific format, accepted and refused tokens.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <optional>

#include "core/number_format.h"

namespace ofdm {
namespace {

// The width is a minimum: shorter numbers get blanks on the left, sign included, while 123456 at
// width 3 keeps all six characters. LLONG_MIN is in the table because its magnitude does not fit
// in a long long, so negating it before printing would overflow.
TEST(NumberFormat, IntegersRightAlignedNeverCut) {
  struct Case {
    long long value;
    int width;
    const char* want;
  } cases[] = {
      {0, 0, "0"},           {42, 5, "   42"},      {-7, 3, " -7"},
      {123456, 3, "123456"}, {-32768, 0, "-32768"}, {LLONG_MIN, 1, "-9223372036854775808"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(formatInt(c.value, c.width), c.want);
  }
}

// The tie rows use 0.125, 2.5 and 9.5, which binary floating point holds exactly, so they test the
// tie rule and not a representation error. Padding follows rounding: 9.5 at width 3 first becomes
// 10 and then gets one blank.
TEST(NumberFormat, FixedPointRoundsHalvesAwayFromZeroAndDropsMinusOfZero) {
  struct Case {
    Ext value;
    int width;
    int decimals;
    const char* want;
  } cases[] = {
      {3.14159L, 8, 3, "   3.142"},
      {0.125L, 0, 2, "0.13"},  // exact tie: up, not to even
      {2.5L, 0, 0, "3"},       // exact tie
      {-2.5L, 0, 0, "-3"},
      {9.5L, 3, 0, " 10"},  // carry into a new digit
      {99.96L, 0, 1, "100.0"},
      {1234.5678L, 2, 2, "1234.57"},  // never cut
      {-0.001L, 5, 2, " 0.00"},       // rounds to zero: no minus
      {-0.0L, 0, 1, "0.0"},
      {-1.234L, 7, 2, "  -1.23"},
      {1e6L, 4, 0, "1000000"},
      {0.0L, 0, 0, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(formatFixed(c.value, c.width, c.decimals), c.want);
  }
}

// The 23 characters are a sign column (blank or minus), one digit, the point, 14 decimals, E, the
// exponent's sign and four exponent digits: 1+1+1+14+1+1+4.
TEST(NumberFormat, Scientific23) {
  struct Case {
    Ext value;
    const char* want;
  } cases[] = {
      {8000.0L, " 8.00000000000000E+0003"},
      {0.0L, " 0.00000000000000E+0000"},
      {-0.5L, "-5.00000000000000E-0001"},
      {-0.0L, " 0.00000000000000E+0000"},
      {1234.5L, " 1.23450000000000E+0003"},
      {1e-5L, " 1.00000000000000E-0005"},
      {1e300L, " 1.00000000000000E+0300"},
      // Exact ties at the 16th digit go up (printf would go to even).
      {100000000000000.5L, " 1.00000000000001E+0014"},
      {123456789012344.5L, " 1.23456789012345E+0014"},
      {-123456789012344.5L, "-1.23456789012345E+0014"},
      // Carry through all digits into the exponent.
      {9.9999999999999999L, " 1.00000000000000E+0001"},
      {static_cast<double>(9.999999999999996), " 1.00000000000000E+0001"},
      // The double nearest 9.999999999999995 lies below the tie.
      {static_cast<double>(9.999999999999995), " 9.99999999999999E+0000"},
      {-999999999999999.5L, "-1.00000000000000E+0015"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    const std::string text = formatScientific23(c.value);
    EXPECT_EQ(text, c.want);
    // Checked apart from the text, so that a row whose expected string has the wrong length fails
    // too.
    EXPECT_EQ(text.size(), 23U);
  }
}

TEST(NumberFormat, ScientificReadsBackTo15Digits) {
  for (const double v : {1000.123456789012345, -3.3e-7, 65536.0 / 3.0}) {
    SCOPED_TRACE(v);
    const std::string text = formatScientific23(v);
    // The blank in the sign column is dropped to hand over a bare token; a minus, as for -3.3e-7,
    // is part of the number and stays.
    const std::optional<Ext> back = parseRealToken(text[0] == ' ' ? text.substr(1) : text);
    ASSERT_TRUE(back.has_value());
    // Rounding to 14 decimals of a mantissa of at least 1 costs at most 5e-15 of the value, so a
    // relative bound of 1e-14 holds with room to spare.
    EXPECT_NEAR(static_cast<double>(*back), v, std::fabs(v) * 1e-14);
  }
}

// A token is an optional single sign and then digits only, at least one. Values out of range are
// clamped, so a result of LLONG_MAX may also stand for a larger number.
TEST(NumberFormat, IntegerTokens) {
  struct Case {
    const char* token;
    std::optional<long long> want;
  } cases[] = {
      {"12", 12},
      {"-3", -3},
      {"+7", 7},
      {"007", 7},
      {"9223372036854775807", LLONG_MAX},
      {"-9223372036854775808", LLONG_MIN},
      {"99999999999999999999", LLONG_MAX},  // saturates
      {"-99999999999999999999", LLONG_MIN},
      {"1e3", std::nullopt},
      {"12a", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"1.5", std::nullopt},
      {" 1", std::nullopt},
      {"+-1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(parseIntegerToken(c.token), c.want);
  }
}

// Unlike integers, a real beyond the range is refused, not clamped. Forms that strtold takes, such
// as .5, inf and 0x10, are refused as well.
TEST(NumberFormat, RealTokens) {
  struct Case {
    const char* token;
    std::optional<Ext> want;
  } cases[] = {
      {"1.5", 1.5L},         {"-2E3", -2000.0L},      {"7", 7.0L},
      {"+0.25e-2", 0.0025L}, {"3e+2", 300.0L},        {"1.", std::nullopt},  // digits needed after the point
      {".5", std::nullopt},                                                  // and before it
      {"e3", std::nullopt},  {"1e", std::nullopt},    {"1e+", std::nullopt},
      {"--1", std::nullopt}, {"1.5.2", std::nullopt}, {"1,5", std::nullopt},
      {"", std::nullopt},    {"-", std::nullopt},     {"inf", std::nullopt},
      {"nan", std::nullopt}, {"0x10", std::nullopt},  {"1e99999", std::nullopt},  // beyond the range
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    // Compared without tolerance: +0.25e-2 must give the very value of the literal 0.0025L.
    EXPECT_EQ(parseRealToken(c.token), c.want);
  }
}

}  // namespace
}  // namespace ofdm
