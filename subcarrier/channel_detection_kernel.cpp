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

// The same from phasors, within channelBound of the literal magnitude.
void fastChannel(std::span<const Real, kSampleCount> samples, const Probe& probe, std::span<Real, kWorkSize> work,
                 int k) {
  storeMagnitudeAndSine(work, probe.count, k, phasorToneSums(samples, channelTone(probe, k), probe.a, probe.b));
}

// The bound of every channel: the highest one has the widest angles.
Ext channelBound(std::span<const Real, kSampleCount> samples, const Probe& probe) {
  const ToneParams highest = channelTone(probe, probe.count);
  return toneMagnitudeBound(windowAbsSum(samples, probe.a, probe.b), probe.b - probe.a + 1,
                            std::fabs(tonePhase(highest, static_cast<int>(probe.b))), std::fabs(tonePhase(highest, 1)));
}

Real percentOf(Real magnitude, Ext strongest) {
  return static_cast<Real>(static_cast<Ext>(magnitude) * kChannelPercent / strongest);
}

}  // namespace

namespace channel_detection_detail {

ChannelDetection detect(std::span<const Real, kSampleCount> samples, const ChannelProbeParams& p,
                        std::span<Real, kWorkSize> work, bool fast, Ext boundScale, bool jitter) {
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
  const Ext bound = fast ? boundScale * channelBound(samples, probe) : 0;
  fast = fast && std::isfinite(bound);
  // Each channel's sums touch only its own two entries, so the fast ones run
  // on the threads; the literal ones one after the other, as the loop reads.
  runOrdered(
      count, fast ? workerCount() : 1,
      [&](long long index, int) {
        const int k = static_cast<int>(index) + 1;
        if (fast) {
          fastChannel(samples, probe, work, k);
        } else {
          literalChannel(samples, probe, work, k);
        }
      },
      [](long long) { return true; }, [](long long) {});

  std::vector<char> literal(static_cast<std::size_t>(count) + 1, fast ? 0 : 1);
  if (fast && jitter) {
    unsigned noise = 12345;
    for (int k = 1; k <= count; ++k) {
      noise = noise * 1103515245u + 12345u;
      // Up and down by turns, by 0.45 to 0.9 of the bound.
      const Ext share = (k % 2 == 0 ? 0.45L : -0.45L) * (1 + static_cast<Ext>(noise >> 8) / 16777216.0L);
      entry(k) = static_cast<Real>(std::max(Ext{0}, static_cast<Ext>(entry(k)) + share * bound));
    }
  }
  if (fast) {
    // The literal strongest channel has a fast magnitude within 2 bounds of
    // the fast maximum; every channel below that is strictly weaker in the
    // loop too, so with these recomputed the maximum is the loop's.
    Real fastMaximum = 0;
    bool finite = true;
    for (int k = 1; k <= count; ++k) {
      finite = finite && std::isfinite(entry(k));
      fastMaximum = std::max(fastMaximum, entry(k));
    }
    for (int k = 1; k <= count; ++k) {
      if (!finite || static_cast<Ext>(entry(k)) >= static_cast<Ext>(fastMaximum) - 2 * bound) {
        literalChannel(samples, probe, work, k);
        literal[static_cast<std::size_t>(k)] = 1;
      }
    }
  }
  Ext strongest = 0;  // M
  for (int k = 1; k <= count; ++k) {
    if (strongest < entry(k)) strongest = entry(k);
  }
  // A silent window has no strongest channel to measure the others by.
  if (!(strongest > 0.0L)) {
    r.failure = ChannelFailure::NoChannelAbove;
    return r;
  }
  // A fast percentage lies within 100 bound / M of the literal one, and
  // within the rounding of each (2 u of at most 100, taken as 1e-13); one
  // that close to 25 is recomputed, so every test against 25 is the loop's.
  const Ext percentBound = 2 * kChannelPercent * bound / strongest + Ext{1e-13L};
  for (int k = 1; k <= count; ++k) {
    entry(k) = percentOf(entry(k), strongest);
    if (!literal[static_cast<std::size_t>(k)] &&
        std::fabs(static_cast<Ext>(entry(k)) - kChannelThreshold) <= percentBound) {
      literalChannel(samples, probe, work, k);
      entry(k) = percentOf(entry(k), strongest);
    }
  }

  const ChannelRange range = strongChannels(work.first(static_cast<std::size_t>(count)));
  if (range.firstChannel == 0) {
    r.failure = ChannelFailure::NoChannelAbove;
    return r;
  }
  r.firstChannel = range.firstChannel;
  r.lastChannel = range.lastChannel;
  return r;
}

}  // namespace channel_detection_detail

ChannelDetection detectChannelsKernel(std::span<const Real, kSampleCount> samples, const ChannelProbeParams& p,
                                      std::span<Real, kWorkSize> work) {
  return channel_detection_detail::detect(samples, p, work, /*fast=*/true, 1, false);
}

ChannelDetection detectChannelsKernelLiteral(std::span<const Real, kSampleCount> samples, const ChannelProbeParams& p,
                                             std::span<Real, kWorkSize> work) {
  return channel_detection_detail::detect(samples, p, work, /*fast=*/false, 1, false);
}

}  // namespace ofdm
