// The 7850 values a decoded recording gives the analysis: the pause skipping
// of the 16-bit rules (blocks of 1000 values, a block with 50 or more quiet
// values is dropped, and so is the first loud one), then the next 7850
// values in file order. Pure: values in, values out.
#pragma once

#include <vector>

#include "core/numbers.h"

namespace ofdm {

class AnalysedWindow {
 public:
  // Takes the next value, on the 16-bit scale (quiet below a magnitude of
  // 100). Returns true once the window is full: later values are not needed.
  bool push(Real value);
  bool full() const { return samples_.size() == static_cast<std::size_t>(kSampleCount); }
  // The values kept, up to kSampleCount of them.
  std::vector<Real> take() { return std::move(samples_); }

  long long valuesTaken() const { return values_; }  // every value pushed before the window was full
  int pauseBlocks() const { return pauseBlocks_; }   // quiet blocks dropped
  bool loudBlockFound() const { return !skipping_; }

 private:
  bool skipping_ = true;
  long long values_ = 0;
  int pauseBlocks_ = 0;
  int inBlock_ = 0;  // values of the current pause block
  int quiet_ = 0;    // quiet values among them
  std::vector<Real> samples_;
};

}  // namespace ofdm
