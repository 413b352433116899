// Decimation of a recording by a whole factor, for rates above 55000 Hz:
// libsoxr's low-pass and rate change, wrapped so that nothing else includes
// it. No file, no console.
#pragma once

#include <span>
#include <vector>

#include "core/numbers.h"

struct soxr;  // libsoxr's resampler

namespace ofdm {

// Above this rate 2200 ACF points no longer reach 39.6 ms: such a recording
// is decimated before it is analysed.
inline constexpr Real kHighestAnalysedRate = 55000;  // Hz

// The smallest whole factor M with samplingFrequency / M <= 55000 Hz; 1 for
// a rate at or below it (and for 0 or a rate that is not a number).
int decimationFactorFor(Real samplingFrequency);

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

// The whole stream at once.
std::vector<double> decimate(std::span<const double> in, Real inputRate, int factor);

}  // namespace ofdm
