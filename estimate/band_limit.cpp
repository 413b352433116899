// The occupied band from blocks of the analytic signal's power spectrum: a
// block of kBlockHz sums hundreds of bins over seconds of signal, so white
// noise scatters by a fraction of a dB between blocks and the noise floor is
// a low quantile of them; the band runs from the first to the last block
// clearly above it (whatever dips inside, an echo's notch, stays in).
#include "estimate/band_limit.h"

#include <algorithm>
#include <cmath>

namespace ofdm {

namespace {

using Complex = std::complex<double>;

constexpr double kBlockHz = 25.0;          // Hz, width of a block of bins
constexpr double kFloorQuantile = 0.1;     // of the blocks' powers: the noise floor
constexpr double kAboveFloor = 10.0;       // power ratio (10 dB) above the floor: occupied
constexpr double kMarginShare = 0.25;      // of the band's width, added on each side ...
constexpr double kMarginHz = 200.0;        // ... and at least this (Hz)
constexpr double kCutAboveFloor = 2.0;     // the blocks cut away average at most 3 dB above the floor

}  // namespace

BandLimit chooseBandLimit(std::span<const Complex> spectrum, double fs) {
  BandLimit none;
  const std::size_t size = spectrum.size();
  const std::size_t half = size / 2;  // bins [0, half) hold the positive frequencies
  if (!(fs > 0.0) || half < 16) return none;
  const double binHz = fs / static_cast<double>(size);
  const auto perBlock = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(kBlockHz / binHz)));
  const std::size_t blocks = half / perBlock;
  if (blocks < 16) return none;
  std::vector<double> power(blocks, 0.0);
  for (std::size_t b = 0; b < blocks; ++b) {
    for (std::size_t k = b * perBlock; k < (b + 1) * perBlock; ++k) power[b] += std::norm(spectrum[k]);
  }
  std::vector<double> sorted = power;
  const auto q = static_cast<std::ptrdiff_t>(kFloorQuantile * static_cast<double>(blocks - 1));
  std::nth_element(sorted.begin(), sorted.begin() + q, sorted.end());
  const double floor = sorted[static_cast<std::size_t>(q)];
  if (!(floor > 0.0)) return none;  // no noise at all: no floor to tell the band by
  std::size_t first = blocks, last = 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    if (power[b] > kAboveFloor * floor) {
      first = std::min(first, b);
      last = b;
    }
  }
  if (first == blocks) return none;
  BandLimit band;
  band.lowHz = static_cast<double>(first * perBlock) * binHz;
  band.highHz = static_cast<double>((last + 1) * perBlock) * binHz;
  const double margin = std::max(kMarginHz, kMarginShare * (band.highHz - band.lowHz));
  const double lo = std::max(0.0, band.lowHz - margin), hi = band.highHz + margin;
  const auto loBin = static_cast<std::size_t>(std::floor(lo / binHz));
  const auto hiBin = static_cast<std::size_t>(std::ceil(hi / binHz));
  if (hiBin >= half) return none;
  const std::size_t width = hiBin - loBin;  // bins the cut must keep
  for (auto d = static_cast<std::size_t>(std::floor(fs / kLowestDecimatedRate)); d >= 2; --d) {
    if (size % d != 0) continue;
    const std::size_t kept = size / d / 2;  // bins below half the lower rate
    if (kept < width) continue;
    // The room left over goes to both sides of the band alike.
    const std::size_t mix = loBin - std::min(loBin, (kept - width) / 2);
    if (mix + kept > half) continue;
    // What the cut drops must be noise at the floor: a band that fades out
    // slowly beyond its margins is not cut.
    double dropped = 0.0;
    std::size_t droppedBlocks = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
      if ((b + 1) * perBlock <= mix || b * perBlock >= mix + kept) {
        dropped += power[b];
        ++droppedBlocks;
      }
    }
    if (droppedBlocks > 0 && dropped / static_cast<double>(droppedBlocks) > kCutAboveFloor * floor) continue;
    band.factor = static_cast<int>(d);
    band.mixBin = mix;
    band.mixHz = static_cast<double>(mix) * binHz;
    return band;
  }
  return band;
}

std::vector<Complex> bandLimitedSignal(std::span<const Complex> spectrum, const BandLimit& band, std::size_t samples) {
  const std::size_t size = spectrum.size();
  const auto d = static_cast<std::size_t>(band.factor);
  const std::size_t points = size / d;
  ComplexFft fft(points);
  auto out = fft.data();
  // The bins mixBin .. mixBin + points / 2 - 1 become 0 .. points / 2 - 1;
  // the lower rate's negative half stays empty. Element m of the inverse
  // transform is then sum_j X[mix + j] e^{2 pi i j m / points} / size =
  // z[m d] e^{-2 pi i mix m d / size}, the band at sample m d moved down by
  // mixHz.
  std::copy_n(spectrum.begin() + static_cast<std::ptrdiff_t>(band.mixBin), points / 2, out.begin());
  fft.backward();
  const std::size_t n = std::min(points, (samples + d - 1) / d);
  std::vector<Complex> z(n);
  const double scale = 1.0 / static_cast<double>(size);
  for (std::size_t m = 0; m < n; ++m) z[m] = out[m] * scale;
  return z;
}

}  // namespace ofdm
