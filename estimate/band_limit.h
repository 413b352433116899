// The band the estimate works in. The carriers of an HF modem fill a few kHz
// of a recording made at 48 kHz or more, and every search of the estimate
// costs in proportion to its samples: found cheaply from the spectrum of the
// analytic signal (computed anyway), the occupied band is moved down towards
// 0 Hz and the analytic signal cut to it and decimated by a whole factor D,
// exactly (a cut of the transform's bins, inverse-transformed at 1/D of its
// size: no filter, no delay, no aliasing). The cut keeps the negative half
// of the lower rate empty, so the decimated signal is again the analytic
// signal of a real one: every step of the estimate runs on it unchanged and
// its figures map back exactly (positions and lengths times D, frequencies
// plus the mixing frequency).
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

#include "estimate/fft.h"

namespace ofdm {

// No decimation below this rate (Hz): the lowest rate the estimate is made
// for, which keeps the shortest useful length searched some 16 samples long.
inline constexpr double kLowestDecimatedRate = 8000.0;

struct BandLimit {
  int factor = 1;           // D: 1, none
  std::size_t mixBin = 0;   // bin of the transform that the cut moves to 0 Hz
  double mixHz = 0;         // Hz, that bin's frequency
  double lowHz = 0, highHz = 0;  // Hz, the occupied band found (0, 0: none)
};

// The band of `spectrum`, the transform (size() points, any size) of the
// analytic signal of samples at fs Hz, and the decimation it allows: the
// band where the power stands clear of the noise floor, widened on each side
// by a quarter of its width and at least kBandMarginHz for the shoulders of a
// transmit filter and an offset, must fit below half the lower rate once
// moved down; D divides the transform's size. D = 1 when no factor of at
// least 2 fits: a band that reaches towards half the rate, white noise, a
// spectrum without a clear floor.
BandLimit chooseBandLimit(std::span<const std::complex<double>> spectrum, double fs);

// The analytic signal at fs / D of the first `samples` samples (of the
// transform's size): element m is the band's content at sample m D, moved
// down by mixHz. spectrum as for chooseBandLimit, band.factor > 1.
std::vector<std::complex<double>> bandLimitedSignal(std::span<const std::complex<double>> spectrum,
                                                    const BandLimit& band, std::size_t samples);

}  // namespace ofdm
