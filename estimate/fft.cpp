// The FFTW3 wrapper: the buffer lives and dies with the object; the plans of
// the smaller sizes are made once per process and shared.
#include "estimate/fft.h"

#include <fftw3.h>

#include <map>
#include <mutex>
#include <new>
#include <utility>

namespace ofdm {

namespace {
// FFTW's planner is not thread-safe; execution of distinct plans is, and so
// is fftw_execute_dft of one plan on several arrays at once.
std::mutex& plannerMutex() {
  static std::mutex m;
  return m;
}

// The estimate transforms windows of a few thousand points many times over
// (per candidate, per symbol, per grid iteration); planning each afresh
// costs as much as the transforms. A plan made with FFTW_ESTIMATE depends on
// the size and on the alignment of the arrays only, and every buffer here
// comes from fftw_alloc_complex with the same alignment, so a shared plan
// computes exactly what a fresh one would. Large sizes are planned per
// object: their twiddle tables would pin megabytes for the whole process,
// and a scan meets many of them, of every length.
constexpr std::size_t kLargestSharedPlan = std::size_t{1} << 16;  // points
constexpr std::size_t kMostSharedPlans = 256;                     // sizes kept, at most

struct PlanPair {
  fftw_plan forward = nullptr;
  fftw_plan backward = nullptr;
};

// Never destroyed: the plans stay valid for objects destroyed at exit.
std::map<std::size_t, PlanPair>& sharedPlans() {
  static auto* plans = new std::map<std::size_t, PlanPair>;
  return *plans;
}

PlanPair makePlans(std::size_t size, fftw_complex* buffer) {
  const int n = static_cast<int>(size);
  return {fftw_plan_dft_1d(n, buffer, buffer, FFTW_FORWARD, FFTW_ESTIMATE),
          fftw_plan_dft_1d(n, buffer, buffer, FFTW_BACKWARD, FFTW_ESTIMATE)};
}
}  // namespace

ComplexFft::ComplexFft(std::size_t size) : size_(size == 0 ? 1 : size) {
  const std::lock_guard<std::mutex> lock(plannerMutex());
  buffer_ = reinterpret_cast<std::complex<double>*>(fftw_alloc_complex(size_));
  if (buffer_ == nullptr) throw std::bad_alloc();
  auto* raw = reinterpret_cast<fftw_complex*>(buffer_);
  PlanPair plans;
  bool shared = false;
  if (size_ <= kLargestSharedPlan) {
    auto& cache = sharedPlans();
    if (const auto it = cache.find(size_); it != cache.end()) {
      plans = it->second;
      shared = true;
    } else if (cache.size() < kMostSharedPlans) {
      plans = makePlans(size_, raw);
      if (plans.forward != nullptr && plans.backward != nullptr) {
        cache.emplace(size_, plans);
        shared = true;
      }
    }
  }
  if (!shared) plans = makePlans(size_, raw);
  forwardPlan_ = plans.forward;
  backwardPlan_ = plans.backward;
  ownsPlans_ = !shared;
  // FFTW_ESTIMATE does not touch the buffer, so it is cleared here once.
  for (auto& v : data()) v = 0.0;
}

ComplexFft::~ComplexFft() {
  const std::lock_guard<std::mutex> lock(plannerMutex());
  if (ownsPlans_) {
    fftw_destroy_plan(static_cast<fftw_plan>(forwardPlan_));
    fftw_destroy_plan(static_cast<fftw_plan>(backwardPlan_));
  }
  fftw_free(buffer_);
}

void ComplexFft::forward() {
  auto* raw = reinterpret_cast<fftw_complex*>(buffer_);
  fftw_execute_dft(static_cast<fftw_plan>(forwardPlan_), raw, raw);
}

void ComplexFft::backward() {
  auto* raw = reinterpret_cast<fftw_complex*>(buffer_);
  fftw_execute_dft(static_cast<fftw_plan>(backwardPlan_), raw, raw);
}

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
