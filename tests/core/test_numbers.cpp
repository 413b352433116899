// The number conventions every stage relies on.
#include <gtest/gtest.h>

#include <limits>

#include "core/numbers.h"

namespace ofdm {
namespace {

TEST(Numbers, RoundHalfToEvenAndTrunc) {
  struct Case {
    Ext x;
    long long round, trunc;
  };
  const Case cases[] = {
      {2.5L, 2, 2},    {3.5L, 4, 3},   {-2.5L, -2, -2}, {-3.5L, -4, -3}, {0.5L, 0, 0},
      {1.4999L, 1, 1}, {-0.7L, -1, 0}, {12.5L, 12, 12}, {37.5L, 38, 37},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<double>(c.x));
    EXPECT_EQ(roundHalfEven(c.x), c.round);
    EXPECT_EQ(truncToward0(c.x), c.trunc);
  }
}

TEST(Numbers, DegenerateValuesSaturate) {
  const Ext inf = std::numeric_limits<Ext>::infinity();
  EXPECT_EQ(roundHalfEven(std::numeric_limits<Ext>::quiet_NaN()), 0);
  EXPECT_GT(roundHalfEven(inf), 1'000'000'000'000'000'000LL);
  EXPECT_LT(truncToward0(-inf), -1'000'000'000'000'000'000LL);
}

TEST(Numbers, DivTruncatesTowardZeroAndSixteenBitRange) {
  EXPECT_EQ(divTrunc(-7, 2), -3);
  EXPECT_EQ(divTrunc(7, -2), -3);
  EXPECT_TRUE(fitsInt16(-32768));
  EXPECT_TRUE(fitsInt16(32767));
  EXPECT_FALSE(fitsInt16(32768));
  EXPECT_FALSE(fitsInt16(-32769));
}

TEST(Numbers, OneBasedArrayAndStorageRounding) {
  OneBasedArray<Real, 3> a;
  a[1] = 1;
  a[3] = 3;
  EXPECT_EQ(a.span()[0], 1);
  EXPECT_EQ(a.span()[2], 3);
  // A real stored into an array element is the extended value rounded to the
  // storage format, not the extended value itself.
  const Ext third = 1.0L / 3.0L;
  a[2] = static_cast<Real>(third);
  EXPECT_NE(static_cast<Ext>(a[2]), third);
  EXPECT_EQ(a[2], static_cast<double>(third));
}

}  // namespace
}  // namespace ofdm
