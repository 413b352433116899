// Channel detection kernel: spacing, probe count, grid shift, the magnitudes
// of the first symbol at every channel and the threshold search from both
// ends. No console, no files, no analysis state.
#include "subcarrier/channel_detection_kernel.h"

#include "core/ordered_workers.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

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

constexpr long long kPhasorAnchor = 32;  // samples between two phasors set from sin and cos
constexpr Ext kRealUnit = std::numeric_limits<Real>::epsilon() / 2;  // 2^-53
constexpr Ext kExtUnit = std::numeric_limits<Ext>::epsilon() / 2;    // 2^-64
constexpr Ext kBoundSafety = 4;

// The probed window and the tone of every channel but its number.
struct Probe {
  ToneParams tone;
  long long a = 0;  // first sample index of the window
  long long b = 0;  // last one
  int count = 0;    // P
};

// Channel k's sums term after term, each stored as Real, then its
// magnitude: entries k and P + k.
void literalChannel(std::span<const Real, kSampleCount> samples, const Probe& probe, std::span<Real, kWorkSize> work,
                    int k) {
  auto entry = [&](long long i) -> Real& { return work[static_cast<std::size_t>(i - 1)]; };
  ToneParams own = probe.tone;
  own.channelNumber = k;
  entry(k) = 0;
  entry(probe.count + k) = 0;
  // The angle runs with the absolute sample index, not the offset in the
  // window.
  for (long long n = probe.a; n <= probe.b; ++n) {
    const Ext phi = tonePhase(own, static_cast<int>(n));
    const Ext x = samples[static_cast<std::size_t>(n - 1)];
    entry(k) = static_cast<Real>(static_cast<Ext>(entry(k)) + x * std::cos(phi));
    entry(probe.count + k) = static_cast<Real>(static_cast<Ext>(entry(probe.count + k)) + x * std::sin(phi));
  }
  const Ext c = entry(k);
  const Ext s = entry(probe.count + k);
  entry(k) = static_cast<Real>(std::sqrt(c * c + s * s));
}

// The same sums from phasors: every 32nd sample takes cos and sin of its own
// angle, the samples between step on by multiplying with e^(i theta),
// theta the angle of one sample; the sums stay in Ext. Within
// channelBound of the literal magnitude.
void fastChannel(std::span<const Real, kSampleCount> samples, const Probe& probe, std::span<Real, kWorkSize> work,
                 int k) {
  ToneParams own = probe.tone;
  own.channelNumber = k;
  const Ext theta = tonePhase(own, 1);
  const Ext stepCos = std::cos(theta);
  const Ext stepSin = std::sin(theta);
  Ext sumCos = 0;
  Ext sumSin = 0;
  for (long long anchor = probe.a; anchor <= probe.b; anchor += kPhasorAnchor) {
    const Ext phase = tonePhase(own, static_cast<int>(anchor));
    Ext c = std::cos(phase);
    Ext s = std::sin(phase);
    const long long last = std::min(probe.b, anchor + kPhasorAnchor - 1);
    for (long long n = anchor; n <= last; ++n) {
      const Ext x = samples[static_cast<std::size_t>(n - 1)];
      sumCos += x * c;
      sumSin += x * s;
      const Ext nextCos = c * stepCos - s * stepSin;
      s = s * stepCos + c * stepSin;
      c = nextCos;
    }
  }
  work[static_cast<std::size_t>(k - 1)] = static_cast<Real>(std::sqrt(sumCos * sumCos + sumSin * sumSin));
  work[static_cast<std::size_t>(probe.count + k - 1)] = static_cast<Real>(sumSin);
}

// How far a fast magnitude can lie from the literal one, for every channel
// of the probe. With u = 2^-53, e = 2^-64, m = acfLag terms, X = sum of |x|
// over the window, P the largest |angle| of any channel and theta that of
// one sample of the highest channel, each sum differs from the exact one by
// at most
// - the loop: X (m (u + e) + (3 + 4 P) e): every addition rounds twice (Ext,
//   then stored as Real) a partial sum of at most X; a term is within 3 e of
//   its value at the computed angle, the angle within 4 e P of the exact one;
// - the phasors: X ((m + 1) e + (140 + 7 P + 93 theta) e): the anchor angle
//   within 4 e P, its cos and sin within e each, at most 31 steps of a few e
//   each, theta within 3 e of its own (31 x 3 e theta), and the additions
//   in Ext.
// Their difference D is at most the sum; a magnitude, formed in Ext and
// stored as Real, then moves by at most sqrt(2) D + 2 (u + 3 e) X. The bound
// is that, times 4 for the roundings of X, P and of the tests made with it.
Ext channelBound(std::span<const Real, kSampleCount> samples, const Probe& probe) {
  Ext x = 0;
  for (long long n = probe.a; n <= probe.b; ++n) x += std::fabs(static_cast<Ext>(samples[static_cast<std::size_t>(n - 1)]));
  ToneParams highest = probe.tone;
  highest.channelNumber = probe.count;
  const Ext theta = std::fabs(tonePhase(highest, 1));
  const Ext widest = std::fabs(tonePhase(highest, static_cast<int>(probe.b)));
  const Ext m = static_cast<Ext>(probe.b - probe.a + 1);
  const Ext d = x * ((m + 1) * kRealUnit + (2 * m + 150 + 11 * widest + 93 * theta) * kExtUnit);
  const Ext bound = kBoundSafety * (std::sqrt(Ext{2}) * d + 2 * (kRealUnit + 3 * kExtUnit) * x);
  return std::isfinite(bound) ? bound : std::numeric_limits<Ext>::infinity();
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
    if (!literal[static_cast<std::size_t>(k)] && std::fabs(static_cast<Ext>(entry(k)) - kChannelThreshold) <= percentBound) {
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

ChannelDetection detectChannelsKernelLiteral(std::span<const Real, kSampleCount> samples,
                                             const ChannelProbeParams& p, std::span<Real, kWorkSize> work) {
  return channel_detection_detail::detect(samples, p, work, /*fast=*/false, 1, false);
}

}  // namespace ofdm
