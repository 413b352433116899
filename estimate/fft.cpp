// The FFTW3 wrapper: the buffer lives and dies with the object; each plan is
// made at its first use, and those of the smaller sizes once per process and
// shared.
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
// the size, the direction and the alignment of the arrays only, and every
// buffer here comes from fftw_alloc_complex with the same alignment, so a
// shared plan computes exactly what a fresh one would. Large sizes are
// planned per object: their twiddle tables would pin megabytes for the
// whole process, and a scan meets many of them, of every length.
constexpr std::size_t kLargestSharedPlan = std::size_t{1} << 16;  // points
constexpr std::size_t kMostSharedPlans = 512;                     // plans kept, at most

// Never destroyed: the plans stay valid for objects destroyed at exit.
std::map<std::pair<std::size_t, int>, fftw_plan>& sharedPlans() {
  static auto* plans = new std::map<std::pair<std::size_t, int>, fftw_plan>;
  return *plans;
}

// The plan of `sign` for `size` points on `buffer`; `owned` tells whether the
// caller must destroy it. Under the planner lock.
fftw_plan makePlan(std::size_t size, int sign, std::complex<double>* buffer, bool& owned) {
  auto* raw = reinterpret_cast<fftw_complex*>(buffer);
  const std::lock_guard<std::mutex> lock(plannerMutex());
  auto& cache = sharedPlans();
  const bool shareable = size <= kLargestSharedPlan;
  if (shareable) {
    if (const auto it = cache.find({size, sign}); it != cache.end()) {
      owned = false;
      return it->second;
    }
  }
  // FFTW_ESTIMATE leaves the arrays as they are, so a buffer already filled
  // may be planned on.
  const fftw_plan plan = fftw_plan_dft_1d(static_cast<int>(size), raw, raw, sign, FFTW_ESTIMATE);
  if (plan == nullptr) throw std::bad_alloc();
  owned = !(shareable && cache.size() < kMostSharedPlans);
  if (!owned) cache.emplace(std::pair{size, sign}, plan);
  return plan;
}
}  // namespace

ComplexFft::ComplexFft(std::size_t size, bool clear) : size_(size == 0 ? 1 : size) {
  {
    const std::lock_guard<std::mutex> lock(plannerMutex());
    buffer_ = reinterpret_cast<std::complex<double>*>(fftw_alloc_complex(size_));
  }
  if (buffer_ == nullptr) throw std::bad_alloc();
  if (clear) {
    for (auto& v : data()) v = 0.0;
  }
}

ComplexFft::~ComplexFft() {
  const std::lock_guard<std::mutex> lock(plannerMutex());
  if (ownsForward_) fftw_destroy_plan(static_cast<fftw_plan>(forwardPlan_));
  if (ownsBackward_) fftw_destroy_plan(static_cast<fftw_plan>(backwardPlan_));
  fftw_free(buffer_);
}

void ComplexFft::plan() {
  if (forwardPlan_ == nullptr) forwardPlan_ = makePlan(size_, FFTW_FORWARD, buffer_, ownsForward_);
  if (backwardPlan_ == nullptr) backwardPlan_ = makePlan(size_, FFTW_BACKWARD, buffer_, ownsBackward_);
}

void ComplexFft::forward() {
  if (forwardPlan_ == nullptr) forwardPlan_ = makePlan(size_, FFTW_FORWARD, buffer_, ownsForward_);
  auto* raw = reinterpret_cast<fftw_complex*>(buffer_);
  fftw_execute_dft(static_cast<fftw_plan>(forwardPlan_), raw, raw);
}

void ComplexFft::backward() {
  if (backwardPlan_ == nullptr) backwardPlan_ = makePlan(size_, FFTW_BACKWARD, buffer_, ownsBackward_);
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
