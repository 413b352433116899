// The complex product as the compiler forms it for finite values: without
// the check for NaN parts that std::complex's operator* adds, which keeps a
// hot loop's products out of vector registers. For finite inputs the result
// is the operator's, bit for bit. Pure header.
#pragma once

#include <complex>

namespace ofdm {

inline std::complex<double> times(std::complex<double> a, std::complex<double> b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

}  // namespace ofdm
