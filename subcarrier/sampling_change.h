// Stage `changeSamplingFrequency`: asks for a new sampling frequency,
// restores the recording from the listing and resamples it by sinc
// interpolation through the work file tempo.txt.
#pragma once

namespace ofdm {

struct Analyser;

// On return exitRequested is true after an interrupting key, false when the
// recording was resampled. tempo.txt is gone on every way out, a thrown
// RuntimeError included.
void changeSamplingFrequency(Analyser& a);

}  // namespace ofdm
