// Channel detection kernel: spacing, probe count, grid shift, the magnitudes
// of the first symbol at every channel and the threshold search from both
// ends. No console, no files, no analysis state.
#include "subcarrier/channel_detection_kernel.h"

#include "core/ordered_workers.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "subcarrier/demodulation_kernel.h"

namespace ofdm {

std::optional<int> probeCountFor(Real deltaF) {
  const long long rounded = roundHalfEven(kProbedBand / static_cast<Ext>(deltaF));
  if (!fitsInt16(rounded) || !fitsInt16(rounded + kProbeExtra)) return std::nullopt;
  const int p = static_cast<int>(rounded) + kProbeExtra;
  return p > kProbeCeiling ? kProbeCut : p;
}

Real channelShiftFor(Real acfExtremum) { return acfExtremum > 0.0 ? 0.0 : kChannelHalfShift; }

ChannelRange strongChannels(std::span<const Real> percent) {
  ChannelRange r;
  const int count = static_cast<int>(percent.size());
  for (int k = 1; k <= count && r.firstChannel == 0; ++k) {
    if (percent[static_cast<std::size_t>(k - 1)] > kChannelThreshold) r.firstChannel = k;
  }
  for (int k = count; k >= 1 && r.lastChannel == 0; --k) {
    if (percent[static_cast<std::size_t>(k - 1)] > kChannelThreshold) r.lastChannel = k;
  }
  return r;
}

ChannelDetection detectChannelsKernel(std::span<const Real, kSampleCount> samples, const ChannelProbeParams& p,
                                      std::span<Real, kWorkSize> work) {
  std::fill(work.begin(), work.end(), Real{0});
  ChannelDetection r;
  if (p.acfLag <= 0) {
    r.failure = ChannelFailure::NoSpacing;
    return r;
  }
  r.deltaF = static_cast<Real>(static_cast<Ext>(p.samplingFrequency) / p.acfLag);
  r.channelShift = channelShiftFor(p.acfExtremum);
  const std::optional<int> probes = probeCountFor(r.deltaF);
  if (!probes) {
    r.failure = ChannelFailure::ProbeRange;
    return r;
  }
  const int count = *probes;
  r.probeCount = count;
  // A negative spacing (a negative rate) leaves no channel to probe.
  if (count < 1) {
    r.failure = ChannelFailure::NoChannelAbove;
    return r;
  }
  // The useful part of the first symbol, centred in it.
  const long long a = static_cast<long long>(p.firstBaudEdge) + divTrunc(p.baudLength - p.acfLag, 2);
  const long long b = a + p.acfLag - 1;
  if (a < 1 || b > kSampleCount) {
    r.failure = ChannelFailure::WindowOutside;
    return r;
  }

  ToneParams tone;
  tone.samplingFrequency = p.samplingFrequency;
  tone.deltaF = r.deltaF;
  tone.channelShift = r.channelShift;
  auto entry = [&](int i) -> Real& { return work[static_cast<std::size_t>(i - 1)]; };
  // Each channel's sums touch only its own two entries, so the channels run
  // on the threads; every sum is still formed term after term.
  runOrdered(
      count, workerCount(),
      [&](long long index, int) {
        const int k = static_cast<int>(index) + 1;
        ToneParams own = tone;
        own.channelNumber = k;
        // The angle runs with the absolute sample index, not the offset in
        // the window.
        for (long long n = a; n <= b; ++n) {
          const Ext phi = tonePhase(own, static_cast<int>(n));
          const Ext x = samples[static_cast<std::size_t>(n - 1)];
          entry(k) = static_cast<Real>(static_cast<Ext>(entry(k)) + x * std::cos(phi));
          entry(count + k) = static_cast<Real>(static_cast<Ext>(entry(count + k)) + x * std::sin(phi));
        }
        const Ext c = entry(k);
        const Ext s = entry(count + k);
        entry(k) = static_cast<Real>(std::sqrt(c * c + s * s));
      },
      [](long long) { return true; }, [](long long) {});
  Ext strongest = 0;  // M
  for (int k = 1; k <= count; ++k) {
    if (strongest < entry(k)) strongest = entry(k);
  }
  // A silent window has no strongest channel to measure the others by.
  if (!(strongest > 0.0L)) {
    r.failure = ChannelFailure::NoChannelAbove;
    return r;
  }
  for (int k = 1; k <= count; ++k)
    entry(k) = static_cast<Real>(static_cast<Ext>(entry(k)) * kChannelPercent / strongest);

  const ChannelRange range = strongChannels(work.first(static_cast<std::size_t>(count)));
  if (range.firstChannel == 0) {
    r.failure = ChannelFailure::NoChannelAbove;
    return r;
  }
  r.firstChannel = range.firstChannel;
  r.lastChannel = range.lastChannel;
  return r;
}

}  // namespace ofdm
