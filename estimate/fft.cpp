// The FFTW3 wrapper: plan and buffer live and die with the object.
#include "estimate/fft.h"

#include <fftw3.h>

#include <mutex>
#include <new>

namespace ofdm {

namespace {
// FFTW's planner is not thread-safe; execution of distinct plans is.
std::mutex& plannerMutex() {
  static std::mutex m;
  return m;
}
}  // namespace

ComplexFft::ComplexFft(std::size_t size) : size_(size == 0 ? 1 : size) {
  {
    const std::lock_guard<std::mutex> lock(plannerMutex());
    buffer_ = reinterpret_cast<std::complex<double>*>(fftw_alloc_complex(size_));
  }
  if (buffer_ == nullptr) throw std::bad_alloc();
  auto* raw = reinterpret_cast<fftw_complex*>(buffer_);
  const int n = static_cast<int>(size_);
  const std::lock_guard<std::mutex> lock(plannerMutex());
  forwardPlan_ = fftw_plan_dft_1d(n, raw, raw, FFTW_FORWARD, FFTW_ESTIMATE);
  backwardPlan_ = fftw_plan_dft_1d(n, raw, raw, FFTW_BACKWARD, FFTW_ESTIMATE);
  // FFTW_ESTIMATE does not touch the buffer, so it is cleared here once.
  for (auto& v : data()) v = 0.0;
}

ComplexFft::~ComplexFft() {
  const std::lock_guard<std::mutex> lock(plannerMutex());
  fftw_destroy_plan(static_cast<fftw_plan>(forwardPlan_));
  fftw_destroy_plan(static_cast<fftw_plan>(backwardPlan_));
  fftw_free(buffer_);
}

void ComplexFft::forward() { fftw_execute(static_cast<fftw_plan>(forwardPlan_)); }

void ComplexFft::backward() { fftw_execute(static_cast<fftw_plan>(backwardPlan_)); }

std::size_t fastFftSize(std::size_t n) {
  if (n <= 1) return 1;
  for (std::size_t m = n;; ++m) {
    std::size_t r = m;
    for (std::size_t p : {2u, 3u, 5u}) {
      while (r % p == 0) r /= p;
    }
    if (r == 1) return m;
  }
}

}  // namespace ofdm
