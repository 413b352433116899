// Recordings for the benchmarks, made in memory by the synthesizer and
// prepared as the analysis pass prepares them (mean removed, level set), with
// the timing and channel values the later stages start from.
#pragma once

#include <string>
#include <vector>

#include "core/numbers.h"
#include "input/normalisation_kernel.h"
#include "subcarrier/channel_detection_kernel.h"
#include "timing/acf_kernel.h"
#include "timing/baud_search_kernel.h"
#include "tools/synth.h"

namespace ofdm::bench {

struct BenchRecording {
  std::string name;  // "rate-useful"
  int rate = 0;      // Hz
  OneBasedArray<Real, kSampleCount> samples;
  AcfResult acf;
  BaudSearchBounds bounds;
  int baudLength = 0;     // samples
  int firstBaudEdge = 0;  // sample index
  ChannelDetection channels;
  int channel = 0;  // the middle of the strong channels
};

inline BenchRecording makeRecording(int rate, int useful) {
  BenchRecording r;
  r.name = std::to_string(rate) + "-" + std::to_string(useful);
  r.rate = rate;
  SynthOptions o;
  o.rate = rate;
  o.useful = useful;
  o.prefix = useful / 8.0;
  const double spacing = static_cast<double>(rate) / useful;  // Hz
  o.firstCarrier = static_cast<int>(600.0 / spacing);
  o.lastCarrier = static_cast<int>(2500.0 / spacing);
  o.snrDb = 30.0;
  const SynthResult s = synthesize(o);
  std::vector<Real> v(kSampleCount);
  for (int i = 0; i < kSampleCount; ++i) v[static_cast<std::size_t>(i)] = s.samples[static_cast<std::size_t>(i)];
  normaliseInPlace(v);
  for (int i = 1; i <= kSampleCount; ++i) r.samples[i] = v[static_cast<std::size_t>(i - 1)];

  OneBasedArray<Real, kWorkSize> work;
  OneBasedArray<int, kEdgeCandidateSize> edges;
  r.acf = computeAcf(r.samples.span(), rate, work.span(), [](int) { return true; });
  r.bounds = baudSearchBounds(r.acf.acfExtremumIndex, r.acf.acfExtremum);
  const BaudSearchResult b =
      searchBaudEdgesKernel(r.samples.span(), r.bounds, work.span(), edges.span(), [](int) { return true; });
  r.baudLength = r.bounds.baudSearchFrom + b.bestBaudCandidate - 1;
  r.firstBaudEdge = edges[b.bestBaudCandidate];
  ChannelProbeParams p;
  p.samplingFrequency = rate;
  p.acfLag = r.bounds.acfLag;
  p.baudLength = r.baudLength;
  p.firstBaudEdge = r.firstBaudEdge;
  p.acfExtremum = r.acf.acfExtremum;
  r.channels = detectChannelsKernel(r.samples.span(), p, work.span());
  r.channel = (r.channels.firstChannel + r.channels.lastChannel) / 2;
  return r;
}

// The recordings of the table: 8000 Hz with useful parts of 64 and 144
// samples, 9600 Hz with 256, and 20 ms useful parts at 12000, 16000 (a
// 48000 Hz recording as the loader decimates it), 20000 and 48000 Hz.
inline const std::vector<BenchRecording>& recordings() {
  static const std::vector<BenchRecording> all = {
      makeRecording(8000, 64),    makeRecording(8000, 144),   makeRecording(9600, 256), makeRecording(12000, 240),
      makeRecording(16000, 320),  makeRecording(20000, 400),  makeRecording(48000, 960)};
  return all;
}

}  // namespace ofdm::bench
