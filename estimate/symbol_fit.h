// The useful length and the grid offset from whole symbols: with the symbol
// clock known, each symbol is, over the span its neighbours leave clean, a
// sum of steady tones at (k + g) / N cycles per sample (the guard is each
// tone continued backwards). The K complex amplitudes of every symbol are
// fitted by least squares over that span; the energy the fit captures,
// summed over the symbols, is largest at the true N and g. A transient at a
// symbol's edges (an echo of the symbol before, a transmit filter's
// response) weighs about its length over the span's, where a fit of the
// phase turn across the guard has the guard alone as its lever arm.
#pragma once

#include <span>
#include <vector>

namespace ofdm {

struct SymbolFit {
  double useful = 0;  // samples
  double g = 0;       // carriers at (k + g) / useful cycles per sample
  // Standard error of the useful length, samples, from the curvature of the
  // captured energy against the scatter of the residual; infinite when the
  // fit could not be made.
  double error = 0;
  bool made = false;  // false: too few whole symbols or carriers; useful and g as given
};

// x the real samples, mean their mean; starts: where symbols of `period`
// samples begin (their guards) in x; useful and g the grid to start from; carriers
// kLo..kHi on it. At most maxSymbols symbols are fitted, spread over the
// starts; the work runs on `workers` threads and its result does not depend
// on their count.
SymbolFit fitSymbols(std::span<const double> x, double mean, const std::vector<double>& starts, double period,
                     double useful, double g, int kLo, int kHi, int maxSymbols, int workers = 1);

}  // namespace ofdm
