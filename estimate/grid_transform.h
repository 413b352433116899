// The values of one window of the analytic signal at the points of a carrier
// grid: the estimate's transform for carrier powers, phases and symbol values.
#pragma once

#include <complex>
#include <vector>

#include "estimate/fft.h"

namespace ofdm {

// Chirp-z transform: X_k = sum_{i<width} x_i e^{-2 pi i (k + g) i / N} for
// k = 0..count-1, N fractional, by Bluestein's convolution; exact grid
// frequencies, so a carrier leaks next to nothing into its neighbours' grid
// points although the window is a whole number of samples. One instance is
// used by one thread at a time.
class GridTransform {
 public:
  // width >= 1 samples, count >= 1 grid points, useful N in samples, g the
  // grid offset in carriers.
  GridTransform(int width, int count, double useful, double g);

  // X of the window z[first, first + width), which must lie inside z.
  void transform(const std::vector<std::complex<double>>& z, long long first, std::vector<std::complex<double>>& out);

 private:
  int width_, count_;
  ComplexFft fft_;
  std::vector<std::complex<double>> filter_, pre_, post_;
};

}  // namespace ofdm
