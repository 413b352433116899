// Level setting of the recording and the listing file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "core/number_format.h"
#include "core/runtime_error.h"
#include "input/work_file.h"
#include "input/normalisation_kernel.h"
#include "tests/support/temp_dir.h"

namespace ofdm {
namespace {

// A square wave of +-a around `offset`: its RMS after mean removal is a.
std::vector<Real> square(Real a, Real offset = 0) {
  std::vector<Real> v(kSampleCount);
  // kSampleCount is even (7850), so the two levels occur equally often and the mean is exactly
  // `offset`.
  for (int i = 0; i < kSampleCount; ++i) v[static_cast<std::size_t>(i)] = offset + (i % 2 ? a : -a);
  return v;
}

// Does not subtract a mean, so the result is the level only once normaliseInPlace has centred the
// values.
Ext rmsOf(const std::vector<Real>& v) {
  Ext s = 0;
  for (Real x : v) s += static_cast<Ext>(x) * x;
  return std::sqrt(s / v.size());
}

TEST(Normalisation, PowerOfTwoLevel) {
  struct Case {
    Real rms;
    bool amplify;
    long factor;
    Real rmsAfter;
  };
  // The factor is the largest power of two not above q, or 1/q when amplifying, where q = rms /
  // 1000, up to 65536: 3e8 gives q = 300000, which would otherwise allow 262144.
  const Case cases[] = {
      {250, true, 4, 1000},              // q = 0.25 -> 4
      {5000, false, 4, 1250},            // q = 5 -> 4
      {1000, false, 1, 1000},            // q = 1: kept
      {999, true, 1, 999},               // q just below 1 -> 1/q just above 1 -> 1
      {3e8, false, 65536, 3e8 / 65536},  // the cap
      {0.001, true, 65536, 0.001 * 65536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rms);
    // The offset makes the order matter: with the mean left in, 999 would measure about 1006.5 and
    // no longer count as amplified.
    auto v = square(c.rms, 123);
    Normalisation n = normaliseInPlace(v);
    EXPECT_EQ(n.amplify, c.amplify);
    EXPECT_EQ(n.factor, c.factor);
    EXPECT_NEAR(static_cast<double>(rmsOf(v)), c.rmsAfter, c.rmsAfter * 1e-9);
  }
}

TEST(Normalisation, MeanIsRemoved) {
  std::vector<Real> v(kSampleCount);
  // The sine does not end on a whole period, so the true mean is about 0.1 off 5000; subtracting a
  // nominal offset would fail.
  for (int i = 0; i < kSampleCount; ++i) v[static_cast<std::size_t>(i)] = 5000 + 800 * std::sin(0.1 * i);
  normaliseInPlace(v);
  Ext sum = 0;
  for (Real x : v) sum += x;
  EXPECT_NEAR(static_cast<double>(sum / kSampleCount), 0.0, 1e-9);
}

TEST(Normalisation, EqualSamplesBecomeZeros) {
  std::vector<Real> v(kSampleCount, -321.0);
  // With the mean removed the RMS is 0 and 1/q has no finite value; the factor must still come out
  // as the cap.
  Normalisation n = normaliseInPlace(v);
  EXPECT_EQ(n.rms, 0);
  EXPECT_EQ(n.factor, 65536);
  for (Real x : v) ASSERT_EQ(x, 0.0);
}

TEST(ListingFile, FormatLineEndsAndReadBack) {
  test::TempWorkDir dir;
  std::vector<Real> v = square(1000);
  v[0] = -0.5;
  v[1] = 1.0 / 3.0;
  {
    ListingFile listing;
    listing.write(8000, v);
    // Read while the listing is still open, so write() must have delivered every byte by the time
    // it returns.
    auto bytes = test::readBytes(kListingFileName);
    ASSERT_EQ(bytes.size(), 7851u * 25u);  // 23 characters and CR LF a line
    std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.substr(0, 25), " 8.00000000000000E+0003\r\n");
    EXPECT_EQ(text.substr(25, 25), "-5.00000000000000E-0001\r\n");
    EXPECT_EQ(text.substr(50, 25), " 3.33333333333333E-0001\r\n");

    auto back = listing.readBack();
    ASSERT_EQ(back.size(), 7851u);
    EXPECT_EQ(back[0], 8000);
    // Entry 0 is the rate, so back[i] is v[i - 1]; the third keeps only the 15 printed digits, not
    // 1.0 / 3.0.
    EXPECT_EQ(back[2], 0.333333333333333);
    for (std::size_t i = 3; i < back.size(); ++i) ASSERT_EQ(back[i], v[i - 1]);
    listing.closeAndRemove();
    EXPECT_FALSE(std::filesystem::exists(kListingFileName));
  }
}

TEST(ListingFile, ReplacesALinkInsteadOfWritingThroughIt) {
  test::TempWorkDir dir;
  test::writeBytes("victim", {'k', 'e', 'e', 'p'});
  ASSERT_EQ(::symlink("victim", kListingFileName), 0);
  ListingFile listing;
  listing.write(8000, square(1));
  EXPECT_EQ(test::readBytes("victim"), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
  struct stat st {};
  // lstat examines the name itself; stat would follow a surviving link and report the regular file
  // behind it.
  ASSERT_EQ(::lstat(kListingFileName, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  listing.closeAndRemove();
  EXPECT_TRUE(std::filesystem::exists("victim"));
}

TEST(ListingFile, CreateInAMissingDirectoryIsPathNotFound) {
  test::TempWorkDir dir;
  ListingFile listing("missing/Memory.txt");
  try {
    listing.write(8000, square(1));
    // Without this a write that succeeds would skip the handler and let the test pass.
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.code(), 3);
  }
}

}  // namespace
}  // namespace ofdm
