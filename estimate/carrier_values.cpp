// The window of each symbol lies in the room the guard leaves, two thirds of
// the way in: an echo or a long transmit filter blurs the start of a symbol
// with the end of the one before, and a symmetric filter its end with the
// start of the next, the first more than the second.
#include "estimate/carrier_values.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "estimate/complex_product.h"
#include "estimate/grid_transform.h"
#include "estimate/ordered_items.h"

namespace ofdm {

namespace {
using Complex = std::complex<double>;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kWindowPlace = 2.0 / 3.0;  // of the room between the symbol edges
constexpr int kExactEvery = 32;             // carriers between phasors computed afresh
}  // namespace

CarrierValues carrierValues(const std::vector<Complex>& z, double firstStart, double period, double useful, double g,
                            int maxSymbols, int workers) {
  CarrierValues cv;
  const int width = static_cast<int>(std::lround(useful));
  cv.kFirst = g > 0.0 ? 0 : 1;
  const int count = static_cast<int>(std::ceil(useful / 2.0 - g));
  if (count <= cv.kFirst || width < 2 || !(period > width)) return cv;
  cv.carriers = count - cv.kFirst;
  const double room = period - width;
  const auto windowStart = [&](int s) {
    const double start = firstStart + s * period;
    return std::pair{start, static_cast<long long>(std::lround(start + kWindowPlace * room))};
  };
  while (cv.symbols < maxSymbols) {
    const long long first = windowStart(cv.symbols).second;
    if (first < 0 || first + width > static_cast<long long>(z.size())) break;
    ++cv.symbols;
  }
  cv.values.resize(static_cast<std::size_t>(cv.symbols) * static_cast<std::size_t>(cv.carriers));
  // Each symbol's row depends on that symbol alone: the rows are made on the
  // workers, each with a transform of its own.
  std::vector<std::unique_ptr<GridTransform>> transforms(static_cast<std::size_t>(std::max(1, workers)));
  forEachOrdered(
      cv.symbols, workers,
      [&](long long s, int slot) {
        auto& transform = transforms[static_cast<std::size_t>(slot)];
        if (!transform) transform = std::make_unique<GridTransform>(width, count, useful, g);
        thread_local std::vector<Complex> x;
        const auto [start, first] = windowStart(static_cast<int>(s));
        transform->transform(z, first, x);
        // The useful part of the symbol begins at start + period - useful; a
        // carrier at (k + g) / useful turns by its frequency from there to the
        // window's first sample.
        // The turn grows by the same step from carrier to carrier: the
        // phasors are stepped, and exact again every kExactEvery carriers, so
        // that their rounding stays within some 1e-14.
        const double lead = static_cast<double>(first) - (start + period - useful);
        Complex* row = &cv.values[static_cast<std::size_t>(s) * static_cast<std::size_t>(cv.carriers)];
        const Complex step = std::polar(1.0, -kTwoPi * lead / useful);
        Complex turn;
        for (int k = cv.kFirst; k < count; ++k) {
          if ((k - cv.kFirst) % kExactEvery == 0) turn = std::polar(1.0, -kTwoPi * (k + g) * lead / useful);
          row[k - cv.kFirst] = times(x[static_cast<std::size_t>(k)], turn);
          turn = times(turn, step);
        }
      },
      [](long long) {});
  return cv;
}

}  // namespace ofdm
