// Pause skipping as the 16-bit rules do it, on values of any source.
#include "input/analysed_window.h"

#include <cmath>

#include "input/recording_parser.h"

namespace ofdm {

bool AnalysedWindow::push(Real value) {
  if (full()) return true;
  ++values_;
  if (skipping_) {
    if (std::fabs(value) < kQuietMagnitude) ++quiet_;
    if (++inBlock_ == kPauseBlock) {
      // The first loud block ends the skipping and is dropped too.
      skipping_ = quiet_ >= kQuietPerLoudBlock;
      if (skipping_) ++pauseBlocks_;
      inBlock_ = 0;
      quiet_ = 0;
      if (!skipping_) samples_.reserve(kSampleCount);
    }
    return false;
  }
  samples_.push_back(value);
  return full();
}

}  // namespace ofdm
