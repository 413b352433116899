// Channel detection kernel: spacing, probe count, grid shift, the magnitudes
// of the first symbol at every channel and the threshold search from both
// ends. No console, no files, no analysis state.
#include "subcarrier/channel_detection_kernel.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "core/ordered_workers.h"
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

namespace {

// The probed window and the tone of every channel but its number.
struct Probe {
  ToneParams tone;
  long long a = 0;  // first sample index of the window
  long long b = 0;  // last one
  int count = 0;    // P
};

ToneParams channelTone(const Probe& probe, int k) {
  ToneParams own = probe.tone;
  own.channelNumber = k;
  return own;
}

// Channel k's sums term after term, each from its own angle; the angle runs
// with the absolute sample index, not the offset in the window.
void literalChannel(std::span<const Real, kSampleCount> samples, const Probe& probe, std::span<Real, kWorkSize> work,
                    int k) {
  storeMagnitudeAndSine(work, probe.count, k, literalToneSums(samples, channelTone(probe, k), probe.a, probe.b));
}

Real percentOf(Real magnitude, Ext strongest) {
  return static_cast<Real>(static_cast<Ext>(magnitude) * kChannelPercent / strongest);
}

// The detection with the channels spread over `workers` threads.
ChannelDetection detect(std::span<const Real, kSampleCount> samples, const ChannelProbeParams& p,
                        std::span<Real, kWorkSize> work, int workers) {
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
  Probe probe;
  probe.count = count;
  // The useful part of the first symbol, centred in it.
  probe.a = static_cast<long long>(p.firstBaudEdge) + divTrunc(p.baudLength - p.acfLag, 2);
  probe.b = probe.a + p.acfLag - 1;
  if (probe.a < 1 || probe.b > kSampleCount) {
    r.failure = ChannelFailure::WindowOutside;
    return r;
  }
  probe.tone.samplingFrequency = p.samplingFrequency;
  probe.tone.deltaF = r.deltaF;
  probe.tone.channelShift = r.channelShift;

  auto entry = [&](int i) -> Real& { return work[static_cast<std::size_t>(i - 1)]; };
  // Each channel's sums touch only its own two entries, so the channels run
  // on the threads in any order; the strongest is taken in order after.
  runOrdered(
      count, workers, [&](long long index, int) { literalChannel(samples, probe, work, static_cast<int>(index) + 1); },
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
  for (int k = 1; k <= count; ++k) entry(k) = percentOf(entry(k), strongest);

  const ChannelRange range = strongChannels(work.first(static_cast<std::size_t>(count)));
  if (range.firstChannel == 0) {
    r.failure = ChannelFailure::NoChannelAbove;
    return r;
  }
  r.firstChannel = range.firstChannel;
  r.lastChannel = range.lastChannel;
  return r;
}

}  // namespace

ChannelDetection detectChannelsKernel(std::span<const Real, kSampleCount> samples, const ChannelProbeParams& p,
                                      std::span<Real, kWorkSize> work) {
  return detect(samples, p, work, workerCount());
}

ChannelDetection detectChannelsKernelLiteral(std::span<const Real, kSampleCount> samples, const ChannelProbeParams& p,
                                             std::span<Real, kWorkSize> work) {
  return detect(samples, p, work, 1);
}

}  // namespace ofdm
