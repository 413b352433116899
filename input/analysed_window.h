// The 7850 values a wave recording gives the analysis: the pause skipping
// of the 16-bit rules (blocks of 1000 values, a block with 50 or more quiet
// values is dropped, and so is the first loud one), then the next 7850
// values in file order. Pure: values in, values out.
#pragma once

#include <vector>

#include "core/numbers.h"
#include "input/recording_parser.h"

namespace ofdm {

class AnalysedWindow {
 public:
  // Takes the next value, on the 16-bit scale (quiet below a magnitude of
  // 100). Returns true once the window is full: later values are not needed.
  bool push(Real value);
  // One of the two values that the data chunk's length field makes: it
  // counts in the pause blocks as any value, but not in the level.
  bool pushLengthFieldValue(Real value);
  bool full() const { return samples_.size() == static_cast<std::size_t>(kSampleCount); }
  // The values kept, up to kSampleCount of them.
  std::vector<Real> take() { return std::move(samples_); }

  long long valuesTaken() const { return values_; }  // every value pushed before the window was full
  int pauseBlocks() const { return pauseBlocks_; }   // quiet blocks dropped
  bool loudBlockFound() const { return !skipping_; }

  // What the pause skipping saw, for the operator's message on a recording
  // that was all pause: the least and the most quiet values of one whole
  // block (0 when no block was whole), and the RMS (16-bit scale) of the
  // values it examined, the length field's left out.
  int leastQuietInBlock() const { return wholeBlocks_ > 0 ? leastQuiet_ : 0; }
  int mostQuietInBlock() const { return mostQuiet_; }
  Real examinedRms() const;

 private:
  bool add(Real value, bool level);

  bool skipping_ = true;
  long long values_ = 0;
  int pauseBlocks_ = 0;
  int inBlock_ = 0;  // values of the current pause block
  int quiet_ = 0;    // quiet values among them
  int wholeBlocks_ = 0;
  int leastQuiet_ = 0;
  int mostQuiet_ = 0;
  long long levelValues_ = 0;  // values in levelSquares_
  Ext levelSquares_ = 0;       // sum of their squares
  std::vector<Real> samples_;
};

// Moves what the window took and saw into `r`: the samples, whether they
// are complete, and the counts of the pause skipping.
void storeWindow(AnalysedWindow& window, ParsedRecording& r);

}  // namespace ofdm
