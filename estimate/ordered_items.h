// The estimate's loops over independent items on worker threads: compute(i,
// slot) anywhere, consume(i) on the calling thread in index order, so that
// sums come out as the sequential loop's, bit for bit. An exception thrown by
// compute on any thread (a failed allocation, say) reaches the caller at its
// item, after the workers are joined, instead of ending the process.
#pragma once

#include <cstddef>
#include <exception>
#include <vector>

#include "core/ordered_workers.h"

namespace ofdm {

template <class Compute, class Consume>
void forEachOrdered(long long count, int workers, Compute&& compute, Consume&& consume) {
  if (count <= 0) return;
  std::vector<std::exception_ptr> failed(static_cast<std::size_t>(count));
  runOrdered(
      count, workers,
      [&](long long i, int slot) {
        try {
          compute(i, slot);
        } catch (...) {
          failed[static_cast<std::size_t>(i)] = std::current_exception();
        }
      },
      [](long long) { return true; },
      [&](long long i) {
        if (failed[static_cast<std::size_t>(i)]) std::rethrow_exception(failed[static_cast<std::size_t>(i)]);
        consume(i);
      });
}

}  // namespace ofdm
