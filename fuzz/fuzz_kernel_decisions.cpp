// libFuzzer target: the fast kernels that carry a bound against their
// literal twins on the same hostile recording (see fuzz_support.h: any
// sample values, ofdm-synth signals, sparse damage, huge gains). The first
// byte picks the kernel and its parameters come from the next bytes; the
// first decision in which the two differ aborts:
// - the edge search: every edge, the best candidate, the scores at 1 and
//   the reliability;
// - the long spectrum: the strongest point and its maximum, every bar
//   height and every label decision;
// - the spacing search (a long useful part, so that the range is short):
//   the best spacing, the last verdict;
// - the report's diagram: the verdict, every pixel and the angle tables.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "subcarrier/certified_diagram.h"
#include "subcarrier/long_spectrum_kernel.h"
#include "subcarrier/manipulation_analysis_kernel.h"
#include "subcarrier/spacing_search_kernel.h"
#include "timing/baud_decision.h"
#include "timing/baud_search_kernel.h"

namespace {

using namespace ofdm;

void check(bool same) {
  if (!same) std::abort();
}

const auto go = [](auto) { return true; };

void edgeSearch(const OneBasedArray<Real, kSampleCount>& samples, fuzz::ByteReader& in) {
  const int x = 12 + in.u8() % 120;                   // extremum index
  const Real extremum = (in.u8() % 201 - 100) / 100.0;  // -1 .. 1
  const BaudSearchBounds b = baudSearchBounds(x, extremum);
  OneBasedArray<Real, kWorkSize> wl, wf;
  OneBasedArray<int, kEdgeCandidateSize> el, ef;
  const BaudSearchResult l = searchBaudEdgesKernelLiteral(samples.span(), b, wl.span(), el.span(), go);
  const BaudSearchResult f = searchBaudEdgesKernel(samples.span(), b, wf.span(), ef.span(), go);
  check(l.bestBaudCandidate == f.bestBaudCandidate && l.scored == f.scored);
  for (int c = 1; c <= kEdgeCandidateSize; ++c) check(el[c] == ef[c]);
  const BaudDecision dl = computeBaudDecision(wl.span(), b.baudCandidateCount);
  const BaudDecision df = computeBaudDecision(wf.span(), b.baudCandidateCount);
  check(dl.reliable == df.reliable && dl.candidatesAtOne == df.candidatesAtOne);
}

void longSpectrum(const OneBasedArray<Real, kSampleCount>& samples, Real rate, fuzz::ByteReader& in) {
  const int useful = 8 + in.u8() % 40;  // a wide spacing: few points
  const int baud = useful + in.u8() % 20;
  const Real deltaF = static_cast<Real>(static_cast<Ext>(rate) / useful);
  const Real shift = in.u8() % 2 == 0 ? 0.0 : 0.5;
  const SpectrumWindow window = spectrumWindow(in.u8() % 40, baud, useful, 1 + in.u8() % baud);
  OneBasedArray<Real, kWorkSize> wl, wf;
  const Real step = spectrumStepFor(deltaF);
  const LongSpectrumResult l =
      computeSpectrumPointsLiteral(samples.span(), rate, deltaF, step, window, shift, wl.span(), go);
  const LongSpectrumResult f = computeSpectrumPoints(samples.span(), rate, deltaF, step, window, shift, wf.span(), go);
  check(l.pointCount == f.pointCount && l.maximum == f.maximum);
  for (int k = 1; k <= l.pointCount; ++k) {
    check(spectrumBarHeight(wl[k]) == spectrumBarHeight(wf[k]));
    check((wl[k] > kSpectrumLabelledValue) == (wf[k] > kSpectrumLabelledValue));
    check((wl[k] == kSpectrumFullScale) == (wf[k] == kSpectrumFullScale));
  }
}

ToneParams toneFrom(Real rate, fuzz::ByteReader& in, int useful) {
  ToneParams t;
  t.samplingFrequency = rate;
  t.acfLag = useful;
  t.baudLength = useful + in.u8() % (useful / 4 + 1);
  t.firstBaudEdge = 1 + in.u16() % t.baudLength;
  t.channelNumber = 1 + in.u8() % 40;
  t.channelShift = in.u8() % 2 == 0 ? 0.0 : 0.5;
  t.deltaF = static_cast<Real>(static_cast<Ext>(rate) / useful);
  return t;
}

void spacingSearch(const OneBasedArray<Real, kSampleCount>& samples, Real rate, fuzz::ByteReader& in) {
  const ToneParams t = toneFrom(rate, in, 900 + in.u8() % 200);
  const bool dpsk = in.u8() % 2 == 0;
  const SpacingRange range = spacingSearchRange(rate, t.acfLag);
  if ((range.upper - range.lower) * 100 > 40) return;  // keep the literal run short
  OneBasedArray<Real, kWorkSize> wl, wf;
  const SpacingSearchResult l = searchSpacingLiteral(samples.span(), t, dpsk, range, wl.span(), go);
  const SpacingSearchResult f = searchSpacing(samples.span(), t, dpsk, range, wf.span(), go);
  check(l.deltaF == f.deltaF && l.last.phaseDiagramGood == f.last.phaseDiagramGood);
  for (int k = 1; k <= kWorkSize; ++k) check(wl[k] == wf[k]);
}

void diagram(const OneBasedArray<Real, kSampleCount>& samples, Real rate, fuzz::ByteReader& in) {
  const ToneParams t = toneFrom(rate, in, 16 + in.u8() % 200);
  const bool dpsk = in.u8() % 2 == 0;
  OneBasedArray<Real, kWorkSize> wl, wf;
  const int n = demodulate(samples.span(), t, dpsk, wl.span());
  check(demodulateFast(samples.span(), t, dpsk, wf.span()).symbolCount == n);
  for (int s = 1; s <= 2 * n && s <= kWorkSize; ++s) check(diagramPixelOffset(wl[s]) == diagramPixelOffset(wf[s]));
  const ManipulationResult ml = analyseManipulationPoints(wl.span(), n, dpsk);
  const ManipulationResult mf = analyseManipulationPoints(wf.span(), n, dpsk);
  check(ml.phaseDiagramGood == mf.phaseDiagramGood);
  for (int k = 2 * n + 1; k <= kWorkSize; ++k) check(wl[k] == wf[k]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::ByteReader in(data, size);
  const int kernel = in.u8() % 4;
  fuzz::ByteReader params(in.rest().data(), std::min<std::size_t>(in.rest().size(), 16));
  fuzz::ByteReader rest(in.rest().data() + std::min<std::size_t>(in.rest().size(), 16),
                        in.rest().size() - std::min<std::size_t>(in.rest().size(), 16));
  const fuzz::FuzzRecording rec = fuzz::makeRecording(rest);
  OneBasedArray<Real, kSampleCount> samples;
  for (int i = 1; i <= kSampleCount; ++i) samples[i] = rec.samples[static_cast<std::size_t>(i - 1)];
  // A rate the analysis can meet; the kernels' own rate rules are another
  // target's business.
  const Real rate = 6000 + static_cast<int>(rec.samplingFrequency) % 42001;
  switch (kernel) {
    case 0:
      edgeSearch(samples, params);
      break;
    case 1:
      longSpectrum(samples, rate, params);
      break;
    case 2:
      spacingSearch(samples, rate, params);
      break;
    default:
      diagram(samples, rate, params);
      break;
  }
  return 0;
}
