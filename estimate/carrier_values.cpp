// The window of each symbol lies in the room the guard leaves, two thirds of
// the way in: an echo or a long transmit filter blurs the start of a symbol
// with the end of the one before, and a symmetric filter its end with the
// start of the next, the first more than the second.
#include "estimate/carrier_values.h"

#include <algorithm>
#include <cmath>

#include "estimate/grid_transform.h"

namespace ofdm {

namespace {
using Complex = std::complex<double>;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kWindowPlace = 2.0 / 3.0;  // of the room between the symbol edges
}  // namespace

CarrierValues carrierValues(const std::vector<Complex>& z, double firstStart, double period, double useful, double g,
                            int maxSymbols) {
  CarrierValues cv;
  const int width = static_cast<int>(std::lround(useful));
  cv.kFirst = g > 0.0 ? 0 : 1;
  const int count = static_cast<int>(std::ceil(useful / 2.0 - g));
  if (count <= cv.kFirst || width < 2 || !(period > width)) return cv;
  cv.carriers = count - cv.kFirst;
  GridTransform transform(width, count, useful, g);
  const double room = period - width;
  std::vector<Complex> x;
  for (int s = 0; s < maxSymbols; ++s) {
    const double start = firstStart + s * period;
    const auto first = static_cast<long long>(std::lround(start + kWindowPlace * room));
    if (first < 0 || first + width > static_cast<long long>(z.size())) break;
    transform.transform(z, first, x);
    // The useful part of the symbol begins at start + period - useful; a
    // carrier at (k + g) / useful turns by its frequency from there to the
    // window's first sample.
    const double lead = static_cast<double>(first) - (start + period - useful);
    for (int k = cv.kFirst; k < count; ++k) {
      cv.values.push_back(x[static_cast<std::size_t>(k)] * std::polar(1.0, -kTwoPi * (k + g) * lead / useful));
    }
    ++cv.symbols;
  }
  return cv;
}

}  // namespace ofdm
