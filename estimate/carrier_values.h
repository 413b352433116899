// The symbol values of every carrier of the grid: one window of the useful
// length per symbol, at the estimated timing and grid, each value referred
// to the start of its symbol's useful part, as a transmitter sets its phase.
#pragma once

#include <complex>
#include <vector>

namespace ofdm {

struct CarrierValues {
  int kFirst = 0;    // grid index of column 0
  int carriers = 0;  // columns: grid points k = kFirst .. kFirst + carriers - 1
  int symbols = 0;   // rows: consecutive symbols from the first one measured
  std::vector<std::complex<double>> values;  // row after row

  std::complex<double> at(int symbol, int column) const {
    return values[static_cast<std::size_t>(symbol) * static_cast<std::size_t>(carriers) +
                  static_cast<std::size_t>(column)];
  }
};

// The values of at most maxSymbols consecutive symbols, the first of which
// starts (its guard) at firstStart >= 0 in z; period and useful in samples;
// the grid points at (k + g) / useful cycles per sample, k from 0 (or 1 when
// g <= 0) up to below half the sampling frequency. The symbols are
// transformed on `workers` threads, the calling one included; the values do
// not depend on the count.
CarrierValues carrierValues(const std::vector<std::complex<double>>& z, double firstStart, double period,
                            double useful, double g, int maxSymbols, int workers = 1);

}  // namespace ofdm
