// Channel detection: the subcarrier spacing and grid shift from the symbol
// timing, the magnitude of the first symbol at every channel up to about
// 3100 Hz, and the first and last channel above a quarter of the strongest.
// Pure numeric kernel: no console, no files, no analysis state.
#pragma once

#include <optional>
#include <span>

#include "core/numbers.h"

namespace ofdm {

inline constexpr Ext kProbedBand = 3100.0L;      // Hz: channels probed up to about here
inline constexpr int kProbeExtra = 2;            // channels probed just beyond the band
inline constexpr int kProbeCeiling = 1100;       // channels: a larger count is cut
inline constexpr int kProbeCut = 1098;           // channels: what a larger count is cut to
inline constexpr Ext kChannelThreshold = 25.0L;  // percent of the strongest, strictly above
inline constexpr Ext kChannelPercent = 100.0L;   // percent: the strongest channel
inline constexpr Real kChannelHalfShift = 0.5;   // in units of deltaF

// What channel detection reads.
struct ChannelProbeParams {
  Real samplingFrequency = 0;  // Hz
  int acfLag = 0;              // samples: useful symbol length, > 0
  int baudLength = 0;          // samples: symbol length
  int firstBaudEdge = 0;       // sample index of the first symbol edge
  Real acfExtremum = 0;        // signed ACF extremum; > 0: unshifted grid
};

enum class ChannelFailure {
  None,
  NoSpacing,       // acfLag not positive: no spacing can be derived
  ProbeRange,      // the probe count does not fit 16 bits
  WindowOutside,   // the probed window leaves samples 1..7850
  NoChannelAbove,  // no channel above the threshold (no channel probed, or silence)
};

struct ChannelDetection {
  ChannelFailure failure = ChannelFailure::None;
  // Set unless failure is NoSpacing.
  Real deltaF = 0;        // Hz
  Real channelShift = 0;  // 0.0 or 0.5
  int probeCount = 0;     // P after the cut; 0 when it does not fit 16 bits
  // Set when failure is None.
  int firstChannel = 0;
  int lastChannel = 0;
};

// P = Round(3100 / deltaF) + 2, cut to 1098 when above 1100; nullopt when
// the rounded count does not fit a signed 16-bit integer.
std::optional<int> probeCountFor(Real deltaF);

// 0.0 when the ACF extremum is positive, else 0.5: a negative (or zero)
// extremum puts the subcarriers half-way between the multiples of deltaF.
Real channelShiftFor(Real acfExtremum);

// First and last channel of the percentages (0-based: channel k in
// percent[k - 1]) strictly above 25; both 0 when none.
struct ChannelRange {
  int firstChannel = 0;
  int lastChannel = 0;
};
ChannelRange strongChannels(std::span<const Real> percent);

// Runs the whole detection. work (0-based: entry i is work[i - 1]) is set to
// 0 and then holds the magnitudes of channels 1..P in percent of the
// strongest (raw magnitudes when all are 0) and their sine sums in entries
// P + 1..2P. samples is 0-based. Each channel's sums are formed term after
// term, each directly from its angle, the channels spread over the
// hardware threads: every value is the loop's.
ChannelDetection detectChannelsKernel(std::span<const Real, kSampleCount> samples, const ChannelProbeParams& p,
                                      std::span<Real, kWorkSize> work);

// The same detection one channel after the other on the calling thread:
// the reference detectChannelsKernel is held to.
ChannelDetection detectChannelsKernelLiteral(std::span<const Real, kSampleCount> samples, const ChannelProbeParams& p,
                                             std::span<Real, kWorkSize> work);

}  // namespace ofdm
