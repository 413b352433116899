// Decimation of a recording by a whole factor, for rates above 20000 Hz
// (above 55000 Hz when the recording is taken as recorded): libsoxr's
// low-pass and rate change, wrapped so that nothing else includes it. No
// file, no console.
#pragma once

#include <span>
#include <vector>

#include "core/numbers.h"

struct soxr;  // libsoxr's resampler

namespace ofdm {

// The highest rate a recording is analysed at. The 7850 analysed samples
// must span enough symbols for the ACF's extremum search over lags up to
// 39.6 ms to stand out of the chance correlations of random data: at 48000
// Hz they are 0.16 s, some seven symbols of 20 ms, and a wrong lag wins; at
// 20000 Hz and below they are 0.39 s or more, about twenty symbols, enough
// for the true lag of the recordings the analyser is made for.
inline constexpr Real kHighestAnalysedRate = 20000;  // Hz
// Taken as recorded (--as-recorded), a recording keeps its rate up to this
// one; above it 2200 ACF points no longer reach 39.6 ms.
inline constexpr Real kHighestAsRecordedRate = 55000;  // Hz

// The rate above which the loader decimates: kHighestAsRecordedRate when the
// recording is taken as recorded, else kHighestAnalysedRate.
inline constexpr Real highestUndecimatedRate(bool asRecorded) {
  return asRecorded ? kHighestAsRecordedRate : kHighestAnalysedRate;
}

// The smallest whole factor M with samplingFrequency / M <= highestRate
// (Hz, > 0); 1 for a rate at or below it (and for 0 or a rate that is not a
// number).
int decimationFactorFor(Real samplingFrequency, Real highestRate);

// The number of values the decimator makes of `inputValues` values (>= 0):
// their count over the factor, rounded, halves up.
long long decimatedCount(long long inputValues, int factor);

// One stream of mono values through libsoxr's high-quality linear-phase
// filter. The filter's delay is taken out: output value n lies at input
// value n * factor, so the recording keeps its timing.
class Decimator {
 public:
  // inputRate in Hz, > 0; factor >= 2. Throws std::runtime_error with
  // libsoxr's reason when it refuses the rates.
  Decimator(Real inputRate, int factor);
  ~Decimator();
  Decimator(const Decimator&) = delete;
  Decimator& operator=(const Decimator&) = delete;

  // Appends to `out` what the values of `in` complete.
  void process(std::span<const double> in, std::vector<double>& out);
  // Appends the rest, once the input has ended.
  void finish(std::vector<double>& out);

 private:
  soxr* soxr_ = nullptr;
  int factor_;
};

}  // namespace ofdm
