// Number conventions shared by every stage: the real type, rounding, integer
// division and the 1-based arrays the algorithms are written with.
// Pure header: no I/O.
#pragma once

#include <array>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <span>

namespace ofdm {

// Storage type of every real field and array element. Sums and products that
// accumulate are evaluated in `Ext` so that equality tests and ties keep the
// meaning they have in extended arithmetic.
using Real = double;
using Ext = long double;

inline constexpr int kSampleCount = 7850;  // samples loaded from a recording
inline constexpr int kWorkSize = 2200;     // entries of the shared work buffer
inline constexpr int kEdgeCandidateSize = 510;

// An integral value in extended precision as long long. A value that is
// not a number, or beyond the integer range, comes only from a degenerate
// recording (a sampling frequency of 0, a silent file); it saturates instead
// of being undefined.
inline long long saturatedInteger(Ext integral) {
  if (std::isnan(integral)) return 0;
  constexpr Ext kLimit = 9.0e18L;
  if (integral >= kLimit) return static_cast<long long>(kLimit);
  if (integral <= -kLimit) return -static_cast<long long>(kLimit);
  return static_cast<long long>(integral);
}

// Round to the nearest integer, a half going to the even neighbour.
// Evaluated in extended precision: callers pass products such as
// rate * 0.0396L so that the decimal constant is not first cut to double.
// nearbyintl rounds in the current mode, round-to-nearest-even; nothing in
// this program changes the mode.
inline long long roundHalfEven(Ext x) { return saturatedInteger(std::nearbyintl(x)); }

// Trunc: drop the fraction, toward zero.
inline long long truncToward0(Ext x) { return saturatedInteger(std::truncl(x)); }

// Integer division truncating toward zero (what C++ '/' does; named so the
// formulas read as written: -7 div 2 = -3).
constexpr int divTrunc(int a, int b) { return a / b; }

inline constexpr int kInt16Min = -32768;
inline constexpr int kInt16Max = 32767;
constexpr bool fitsInt16(long long v) { return v >= kInt16Min && v <= kInt16Max; }

// Fixed-size array indexed 1..N, so code reads like the formulas (work[N + s]).
// Index-checked in debug builds.
template <class T, int N>
class OneBasedArray {
 public:
  static constexpr int kSize = N;

  T& operator[](int i) {
    assert(i >= 1 && i <= N);
    return data_[static_cast<std::size_t>(i - 1)];
  }
  const T& operator[](int i) const {
    assert(i >= 1 && i <= N);
    return data_[static_cast<std::size_t>(i - 1)];
  }
  void fill(const T& v) { data_.fill(v); }
  static constexpr int size() { return N; }

  // The elements 1..N as a 0-based span (element i is span[i - 1]).
  std::span<T, N> span() { return data_; }
  std::span<const T, N> span() const { return data_; }

  auto begin() { return data_.begin(); }
  auto end() { return data_.end(); }
  auto begin() const { return data_.begin(); }
  auto end() const { return data_.end(); }

 private:
  std::array<T, N> data_{};
};

}  // namespace ofdm
