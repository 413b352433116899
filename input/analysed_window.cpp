// Pause skipping as the 16-bit rules do it, on values of any source.
#include "input/analysed_window.h"

#include <algorithm>
#include <cmath>

#include "input/recording_parser.h"

namespace ofdm {

bool AnalysedWindow::push(Real value) { return add(value, true); }

bool AnalysedWindow::pushLengthFieldValue(Real value) { return add(value, false); }

bool AnalysedWindow::add(Real value, bool level) {
  if (full()) return true;
  ++values_;
  if (skipping_) {
    if (std::fabs(value) < kQuietMagnitude) ++quiet_;
    if (level) {
      ++levelValues_;
      levelSquares_ += static_cast<Ext>(value) * value;
    }
    if (++inBlock_ == kPauseBlock) {
      leastQuiet_ = wholeBlocks_ == 0 ? quiet_ : std::min(leastQuiet_, quiet_);
      mostQuiet_ = std::max(mostQuiet_, quiet_);
      ++wholeBlocks_;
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

Real AnalysedWindow::examinedRms() const {
  if (levelValues_ == 0) return 0;
  return static_cast<Real>(std::sqrt(levelSquares_ / static_cast<Ext>(levelValues_)));
}

void storeWindow(AnalysedWindow& window, ParsedRecording& r) {
  r.valuesRead = window.valuesTaken();
  r.pauseBlocks = window.pauseBlocks();
  r.loudBlockFound = window.loudBlockFound();
  r.leastQuietInBlock = window.leastQuietInBlock();
  r.mostQuietInBlock = window.mostQuietInBlock();
  r.examinedRms = window.examinedRms();
  r.complete = window.full();
  r.samples = window.take();
}

}  // namespace ofdm
