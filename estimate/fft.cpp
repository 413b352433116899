// The FFTW3 wrapper: the buffer lives and dies with the object; each plan is
// made at its first use and shared by the objects of its size.
#include "estimate/fft.h"

#include <fftw3.h>

#include <map>
#include <mutex>
#include <new>
#include <tuple>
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
// the size, the direction, whether it works in place and the alignment of
// the arrays only, and every buffer here comes from fftw_alloc_complex with
// the same alignment, so a shared plan computes exactly what a fresh one would.
//
// The small plans, once made, stay for the process. The large ones (the
// analytic signal and the ACF of a whole excerpt, hundreds of thousands of
// points) cost tens of milliseconds to plan, mostly their twiddle factors,
// against a few to run; a page of recordings of one length meets the same
// sizes again and again, so they are shared as well, counted by the objects
// that hold them. Once no object holds one it stays idle, the oldest idle
// ones destroyed beyond a budget of points: a scan meets many lengths, and
// the twiddle tables of a plan take some 16 bytes a point.
constexpr std::size_t kLargestSmallPlan = std::size_t{1} << 16;  // points
constexpr std::size_t kMostSmallPlans = 512;                      // small plans kept, at most
constexpr std::size_t kIdleLargePoints = std::size_t{1} << 21;   // points of idle large plans kept, at most

struct SharedPlan {
  fftw_plan plan = nullptr;
  int users = 0;                 // objects holding a large plan; small ones are not counted
  unsigned long long idleAt = 0;  // when its last user let a large plan go
};

using PlanKey = std::tuple<std::size_t, int, bool>;  // points, sign, out of place

struct PlanCache {
  std::map<PlanKey, SharedPlan> plans;
  std::size_t smallPlans = 0;
  std::size_t idlePoints = 0;   // of the large plans that no object holds
  unsigned long long clock = 0;  // counts the releases
};

// Never destroyed: the plans stay valid for objects destroyed at exit.
PlanCache& planCache() {
  static auto* cache = new PlanCache;
  return *cache;
}

// The plan of `sign` for `size` points from `in` to `out` (the same buffer
// in place); `owned` tells whether the caller must destroy it, else it must
// release it. Under the planner lock.
fftw_plan makePlan(std::size_t size, int sign, std::complex<double>* in, std::complex<double>* out, bool& owned) {
  auto* from = reinterpret_cast<fftw_complex*>(in);
  auto* to = reinterpret_cast<fftw_complex*>(out);
  const std::lock_guard<std::mutex> lock(plannerMutex());
  PlanCache& cache = planCache();
  const bool large = size > kLargestSmallPlan;
  const PlanKey key{size, sign, in != out};
  if (const auto it = cache.plans.find(key); it != cache.plans.end()) {
    if (large && it->second.users++ == 0) cache.idlePoints -= size;
    owned = false;
    return it->second.plan;
  }
  // FFTW_ESTIMATE leaves the arrays as they are, so a buffer already filled
  // may be planned on.
  const fftw_plan plan = fftw_plan_dft_1d(static_cast<int>(size), from, to, sign, FFTW_ESTIMATE);
  if (plan == nullptr) throw std::bad_alloc();
  owned = !large && cache.smallPlans >= kMostSmallPlans;
  if (!owned) {
    cache.plans.emplace(key, SharedPlan{plan, large ? 1 : 0, 0});
    if (!large) ++cache.smallPlans;
  }
  return plan;
}

// Lets go of a shared plan. Under the planner lock.
void releasePlan(std::size_t size, int sign, bool outOfPlace) {
  if (size <= kLargestSmallPlan) return;
  PlanCache& cache = planCache();
  const auto it = cache.plans.find({size, sign, outOfPlace});
  if (it == cache.plans.end() || --it->second.users > 0) return;
  it->second.idleAt = ++cache.clock;
  cache.idlePoints += size;
  while (cache.idlePoints > kIdleLargePoints) {
    auto oldest = cache.plans.end();
    for (auto p = cache.plans.begin(); p != cache.plans.end(); ++p) {
      if (std::get<0>(p->first) > kLargestSmallPlan && p->second.users == 0 &&
          (oldest == cache.plans.end() || p->second.idleAt < oldest->second.idleAt)) {
        oldest = p;
      }
    }
    if (oldest == cache.plans.end()) break;
    cache.idlePoints -= std::get<0>(oldest->first);
    fftw_destroy_plan(oldest->second.plan);
    cache.plans.erase(oldest);
  }
}
}  // namespace

ComplexFft::ComplexFft(std::size_t size, bool clear, Place place) : size_(size == 0 ? 1 : size) {
  {
    const std::lock_guard<std::mutex> lock(plannerMutex());
    buffer_ = reinterpret_cast<std::complex<double>*>(fftw_alloc_complex(size_));
    spectrum_ = buffer_ == nullptr || place == Place::InPlace
                    ? buffer_
                    : reinterpret_cast<std::complex<double>*>(fftw_alloc_complex(size_));
  }
  if (buffer_ == nullptr || spectrum_ == nullptr) {
    fftw_free(buffer_);
    throw std::bad_alloc();
  }
  if (clear) {
    for (auto& v : data()) v = 0.0;
    if (spectrum_ != buffer_) {
      for (auto& v : spectrum()) v = 0.0;
    }
  }
}

ComplexFft::~ComplexFft() {
  const std::lock_guard<std::mutex> lock(plannerMutex());
  const bool outOfPlace = spectrum_ != buffer_;
  if (ownsForward_) {
    fftw_destroy_plan(static_cast<fftw_plan>(forwardPlan_));
  } else if (forwardPlan_ != nullptr) {
    releasePlan(size_, FFTW_FORWARD, outOfPlace);
  }
  if (ownsBackward_) {
    fftw_destroy_plan(static_cast<fftw_plan>(backwardPlan_));
  } else if (backwardPlan_ != nullptr) {
    releasePlan(size_, FFTW_BACKWARD, outOfPlace);
  }
  if (outOfPlace) fftw_free(spectrum_);
  fftw_free(buffer_);
}

void ComplexFft::plan() {
  if (forwardPlan_ == nullptr) forwardPlan_ = makePlan(size_, FFTW_FORWARD, buffer_, spectrum_, ownsForward_);
  if (backwardPlan_ == nullptr) backwardPlan_ = makePlan(size_, FFTW_BACKWARD, spectrum_, buffer_, ownsBackward_);
}

void ComplexFft::forward() {
  if (forwardPlan_ == nullptr) forwardPlan_ = makePlan(size_, FFTW_FORWARD, buffer_, spectrum_, ownsForward_);
  fftw_execute_dft(static_cast<fftw_plan>(forwardPlan_), reinterpret_cast<fftw_complex*>(buffer_),
                   reinterpret_cast<fftw_complex*>(spectrum_));
}

void ComplexFft::backward() {
  if (backwardPlan_ == nullptr) backwardPlan_ = makePlan(size_, FFTW_BACKWARD, spectrum_, buffer_, ownsBackward_);
  fftw_execute_dft(static_cast<fftw_plan>(backwardPlan_), reinterpret_cast<fftw_complex*>(spectrum_),
                   reinterpret_cast<fftw_complex*>(buffer_));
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
