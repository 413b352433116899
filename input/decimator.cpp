// libsoxr behind Decimator: streaming calls, the output buffer sized from the
// input and the factor, and the flush at the end.
#include "input/decimator.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace ofdm {

int decimationFactorFor(Real samplingFrequency, Real highestRate) {
  if (!(samplingFrequency > highestRate)) return 1;
  constexpr Real kLargestFactor = 1.0e9;  // far beyond any real rate; keeps the cast defined
  return static_cast<int>(std::min(std::ceil(samplingFrequency / highestRate), kLargestFactor));
}

long long decimatedCount(long long inputValues, int factor) {
  if (inputValues <= 0) return 0;
  // Rounded half up, without the overflow of (2n + M) / 2M for a huge n (a
  // header that does not know its length).
  return inputValues / factor + (inputValues % factor * 2 >= factor ? 1 : 0);
}

namespace {
constexpr std::size_t kFlushBlock = 4096;  // output values per flushing call
}  // namespace

Decimator::Decimator(Real inputRate, int factor) : factor_(factor) {
  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_ = soxr_create(inputRate, inputRate / factor, 1, &error, &io, &quality, nullptr);
  if (error != nullptr) {
    soxr_delete(soxr_);
    throw std::runtime_error(std::string("decimation refused: ") + error);
  }
}

Decimator::~Decimator() { soxr_delete(soxr_); }

void Decimator::process(std::span<const double> in, std::vector<double>& out) {
  std::size_t used = 0;
  while (used < in.size()) {
    const std::size_t start = out.size();
    const std::size_t room = (in.size() - used) / static_cast<std::size_t>(factor_) + kFlushBlock;
    out.resize(start + room);
    std::size_t taken = 0, made = 0;
    if (soxr_error_t e =
            soxr_process(soxr_, in.data() + used, in.size() - used, &taken, out.data() + start, room, &made)) {
      throw std::runtime_error(std::string("decimation failed: ") + e);
    }
    out.resize(start + made);
    if (taken == 0 && made == 0) throw std::runtime_error("decimation stalled");
    used += taken;
  }
}

void Decimator::finish(std::vector<double>& out) {
  for (;;) {
    const std::size_t start = out.size();
    out.resize(start + kFlushBlock);
    std::size_t made = 0;
    if (soxr_error_t e = soxr_process(soxr_, nullptr, 0, nullptr, out.data() + start, kFlushBlock, &made)) {
      throw std::runtime_error(std::string("decimation failed: ") + e);
    }
    out.resize(start + made);
    if (made == 0) return;
  }
}

}  // namespace ofdm
