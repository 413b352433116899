// Independent items computed on worker threads while the calling thread walks
// them in index order: it asks step(i) before item i, waits until item i is
// done (computing other items itself meanwhile) and hands it to consume(i).
// Only the calling thread runs step and consume, so a step that rewrites the
// progress line and polls the keyboard stays on the main thread (SDL wants
// its events there), and whatever consume accumulates is added in index
// order. When compute(i) depends on i alone, the outcome is the sequential
// loop's, bit for bit. Pure header: no I/O.
#pragma once

#ifdef __linux__
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

namespace ofdm {

// Threads for the heavy kernels: one per processor this process may run on,
// the calling one included; 1 where the count is unknown. The affinity mask
// counts, not the machine: under taskset or a container's cpuset, threads
// beyond it only add their start-up and switching.
inline int workerCount() {
#ifdef __linux__
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int n = CPU_COUNT(&allowed);
    if (n > 0) return n;
  }
#endif
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

// Runs items 0..count-1. compute(i, slot) may run on any thread; slot
// (0..workers-1) names the thread, so the caller can give each its own
// scratch space (slot 0 is the calling thread). step(i) returning false
// stops at once: no item from i on is consumed, the workers finish the item
// they hold and are joined before the return. consume(i) may return a bool
// too: false stops after item i. Returns the items consumed: count, the i
// whose step said stop, or i + 1 for the i whose consume did.
template <class Compute, class Step, class Consume>
long long runOrdered(long long count, int workers, Compute&& compute, Step&& step, Consume&& consume) {
  if (count <= 0) return 0;
  // int, the futex word: a wait on it sleeps in the kernel until notified.
  auto done = std::make_unique<std::atomic<int>[]>(static_cast<std::size_t>(count));
  std::atomic<long long> next{0};
  std::atomic<bool> stop{false};
  // Claims the next unclaimed item and computes it; false when none is left.
  auto runOne = [&](int slot) {
    if (stop.load(std::memory_order_relaxed)) return false;
    const long long i = next.fetch_add(1, std::memory_order_relaxed);
    if (i >= count) return false;
    compute(i, slot);
    done[static_cast<std::size_t>(i)].store(1, std::memory_order_release);
    done[static_cast<std::size_t>(i)].notify_all();
    return true;
  };

  // Joins on every way out, a throwing step or consume included.
  struct Crew {
    std::atomic<bool>& stop;
    std::vector<std::thread> threads;
    ~Crew() {
      stop.store(true, std::memory_order_relaxed);
      for (std::thread& t : threads) t.join();
    }
  } crew{stop, {}};
  const long long helpers = std::min<long long>(workers, count) - 1;
  for (int slot = 1; slot <= helpers; ++slot) {
    crew.threads.emplace_back([&runOne, slot] {
      while (runOne(slot)) {
      }
    });
  }

  for (long long i = 0; i < count; ++i) {
    if (!step(i)) {
      stop.store(true, std::memory_order_relaxed);
      return i;
    }
    std::atomic<int>& ready = done[static_cast<std::size_t>(i)];
    while (ready.load(std::memory_order_acquire) == 0) {
      // Item i is held by a worker: help with a later one, or wait for it.
      if (!runOne(0)) ready.wait(0, std::memory_order_acquire);
    }
    if constexpr (std::is_same_v<decltype(consume(i)), bool>) {
      if (!consume(i)) {
        stop.store(true, std::memory_order_relaxed);
        return i + 1;
      }
    } else {
      consume(i);
    }
  }
  return count;
}

}  // namespace ofdm
