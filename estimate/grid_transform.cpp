/*
 * Splits each exponent by k i = (k^2 + i^2 - (k - i)^2) / 2 into a factor of i, one of k and one
 * of their difference, the last applied as a convolution. The constructor prepares all three once.
 * Each transform then runs one forward and one backward FFT through the buffers the constructor
 * used.
 */
#include "estimate/grid_transform.h"

#include <algorithm>

#include "estimate/complex_product.h"

namespace ofdm {

namespace {
using Complex = std::complex<double>;
constexpr double kTwoPi = 6.283185307179586;
}  // namespace

GridTransform::GridTransform(int width, int count, double useful, double g)
    : width_(width),
      count_(count),
      fft_(fastFftSize(static_cast<std::size_t>(width + count)), true, ComplexFft::Place::OutOfPlace),
      filter_(fft_.size()) {
  const auto size = fft_.size();
  const auto chirp = [useful](double v) { return std::polar(1.0, -kTwoPi * 0.5 * v * v / useful); };
  pre_.resize(static_cast<std::size_t>(width));
  for (int i = 0; i < width; ++i) pre_[i] = chirp(i) * std::polar(1.0, -kTwoPi * g * i / useful);
  // The inverse transform's 1 / size goes into the last chirp: a product a
  // point instead of a division.
  post_.resize(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) post_[k] = chirp(k) / static_cast<double>(size);
  auto d = fft_.data();
  std::fill(d.begin(), d.end(), Complex(0.0, 0.0));
  // The filter at lags -(width - 1)..count - 1, negative lags wrapped.
  for (int v = 0; v < count; ++v) d[v] = std::conj(chirp(v));
  // With width 4 and count 3 the lags -3..2 take six slots, and width + count = 7 keeps them
  // apart.
  for (int v = 1; v < width; ++v) d[size - static_cast<std::size_t>(v)] = std::conj(chirp(v));
  fft_.forward();
  const auto f = fft_.spectrum();
  // Copied out because the next forward transform overwrites the spectrum.
  std::copy(f.begin(), f.end(), filter_.begin());
}

void GridTransform::transform(const std::vector<Complex>& z, long long first, std::vector<Complex>& out) {
  auto d = fft_.data();
  const Complex* x = z.data() + first;
  for (int i = 0; i < width_; ++i) d[i] = times(x[i], pre_[i]);
  // The tail still holds the previous call's convolution, which would leak into this one.
  std::fill(d.begin() + width_, d.end(), Complex(0.0, 0.0));
  fft_.forward();
  const auto f = fft_.spectrum();
  for (std::size_t j = 0; j < f.size(); ++j) f[j] = times(f[j], filter_[j]);
  fft_.backward();
  out.resize(static_cast<std::size_t>(count_));
  // Points from count_ on mix wrapped lags and are dropped.
  for (int k = 0; k < count_; ++k) out[k] = times(d[k], post_[k]);
}

}  // namespace ofdm
