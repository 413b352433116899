// The bounds of the fast kernels against the real difference between the
// fast and the literal values: the edge search's score sums, the long
// spectrum's magnitudes, the spacing search's symbol magnitudes and scores
// and the resampler's samples. Each is measured over many inputs, among them
// inputs built to sit on the decisions the bound guards (tied positions and
// candidates, spectrum values on a half or on 30, scores of neighbouring
// trials, samples with wide dynamics), and must never exceed its bound. The
// largest share of the bound a difference reaches is recorded as a test
// property. A build with OFDM_BOUND_SCALE_LOG2 below 0 shrinks every bound
// and shows how much room each keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "subcarrier/demodulation_kernel.h"
#include "subcarrier/long_spectrum_kernel.h"
#include "subcarrier/manipulation_analysis_kernel.h"
#include "subcarrier/phasor_sums.h"
#include "subcarrier/sampling_change_kernel.h"
#include "subcarrier/spacing_search_kernel.h"
#include "timing/baud_search_kernel.h"
#include "tools/synth.h"

namespace ofdm {
namespace {

using Samples = OneBasedArray<Real, kSampleCount>;

struct Signal {
  std::string name;
  Samples samples;
  Real rate = 0;       // Hz
  int useful = 0;      // samples: acfLag
  int baudLength = 0;  // samples
  int channel = 0;
  Real channelShift = 0;
};

Signal synthesized(int rate, int useful, bool halfGrid, double snrDb) {
  SynthOptions o;
  o.rate = rate;
  o.useful = useful;
  const int prefix = useful / 4;
  o.prefix = prefix;
  const double spacing = static_cast<double>(rate) / useful;  // Hz
  o.firstCarrier = static_cast<int>(600.0 / spacing);
  o.lastCarrier = static_cast<int>(2500.0 / spacing);
  o.halfGrid = halfGrid;
  o.snrDb = snrDb;
  const SynthResult r = synthesize(o);
  Signal s{std::to_string(rate) + "-" + std::to_string(useful), {}, static_cast<Real>(rate), useful,
           useful + prefix, (o.firstCarrier + o.lastCarrier) / 2, halfGrid ? 0.5 : 0.0};
  for (int i = 1; i <= kSampleCount; ++i) s.samples[i] = r.samples[static_cast<std::size_t>(i - 1)];
  return s;
}

// Recordings that put the sums where their roundings matter: OFDM at a few
// rates, a periodic signal (every symbol alike: tied positions and
// candidates), a spike over faint noise (partial sums far larger than the
// result) and a loud chirp with alternating signs.
std::vector<Signal> signals() {
  std::vector<Signal> all = {synthesized(8000, 64, false, 30), synthesized(8000, 144, true, 25),
                             synthesized(12000, 240, false, 40), synthesized(16000, 320, true, 20)};
  Signal periodic{"periodic", {}, 8000, 64, 80, 10, 0.0};
  for (int i = 1; i <= kSampleCount; ++i) periodic.samples[i] = std::round(1000 * std::sin(0.37 * (i % 80)));
  all.push_back(periodic);
  Signal spike = periodic;
  spike.name = "spike over faint noise";
  std::mt19937 random(99);
  std::normal_distribution<double> noise(0.0, 1e-6);
  for (int i = 1; i <= kSampleCount; ++i) spike.samples[i] = noise(random);
  for (int i = 1000; i <= kSampleCount; i += 80) spike.samples[i] = 3e4;
  all.push_back(spike);
  Signal chirp = periodic;
  chirp.name = "loud chirp";
  chirp.channelShift = 0.5;
  for (int i = 1; i <= kSampleCount; ++i) chirp.samples[i] = 1e8 * std::sin(0.7 * i + 0.013 * i * i);
  all.push_back(chirp);
  return all;
}

// The largest share of a bound that a difference reached.
struct Reach {
  Ext share = 0;
  long long compared = 0;
  void add(Ext difference, Ext bound) {
    ++compared;
    if (bound > 0) share = std::max(share, difference / bound);
  }
  void record(const char* key) const {
    ::testing::Test::RecordProperty(key, std::to_string(static_cast<double>(share)));
    std::printf("%s: %lld differences, the largest %.3g of the bound\n", key, compared, static_cast<double>(share));
  }
};

// Every edge position of the candidates around the symbol length, and of
// the shortest and longest candidate, for the window the ACF would give and
// for a wider and a narrower one.
TEST(KernelBounds, EdgeSearchScoreSumsStayWithinTheirBound) {
  Reach reach;
  for (const Signal& sig : signals()) {
    for (const Real extremum : {0.9, 0.5, 0.1}) {
      SCOPED_TRACE(sig.name + ", extremum " + std::to_string(extremum));
      const BaudSearchBounds b = baudSearchBounds(sig.useful + 1, extremum);
      const long long limit = baud_search_detail::effectiveBlockLimit(b);
      const baud_search_detail::WindowSums sums = baud_search_detail::windowSums(sig.samples.span(), b, limit);
      ASSERT_TRUE(sums.usable);
      std::vector<int> lengths = {b.baudSearchFrom, b.baudSearchTo};
      for (int l = sig.baudLength - 2; l <= sig.baudLength + 2; ++l) {
        if (l >= b.baudSearchFrom && l <= b.baudSearchTo) lengths.push_back(l);
      }
      for (const int length : lengths) {
        for (int s = 1; s <= length; ++s) {
          const Ext fast = baud_search_detail::fastEdgeSum(sums, limit, s, length);
          const Ext literal = baud_search_detail::literalEdgeSum(sig.samples.span(), b, limit, s, length);
          const Ext bound = sums.boundFor(length);
          ASSERT_LE(std::fabs(fast - literal), bound) << "L " << length << ", s " << s;
          reach.add(std::fabs(fast - literal), bound);
        }
      }
    }
  }
  reach.record("edge_search_share");
}

// Sums that round one way: one product just above 1, then products of just
// over half an ulp of it (2^-64 (1 + 2^-12)), each of which the literal
// running sum rounds up to a whole ulp, nearly half an ulp too much every
// time. The fast path adds the small products of a window among themselves
// (exactly) and rounds about once per block, so the two sums part by nearly
// (n - W) half-ulps: the first-order rounding term of the bound, which a
// bound half as large cannot cover. The decisions stay the loop's.
TEST(KernelBounds, EdgeSearchBoundIsReachedBySumsThatRoundOneWay) {
  const BaudSearchBounds b = baudSearchBounds(65, 0.875);  // lag 64, W 28, L 70..130
  ASSERT_EQ(b.window, 28);
  const int length = b.baudSearchTo;  // blocks far enough apart that no sample serves two roles
  ASSERT_GE(length, b.acfLag + b.window);
  const long long limit = baud_search_detail::effectiveBlockLimit(b);
  Samples samples;
  for (long long i = 1; i < limit; i += length) {
    for (int j = 0; j < b.window; ++j) {
      samples[static_cast<int>(i + j)] = i == 1 && j == 0 ? 1 + 0x1p-50 : 0x1p-64 * (1 + 0x1p-12);
      samples[static_cast<int>(i + j + b.acfLag)] = 1;
    }
  }
  const baud_search_detail::WindowSums sums = baud_search_detail::windowSums(samples.span(), b, limit);
  ASSERT_TRUE(sums.usable);
  const Ext fast = baud_search_detail::fastEdgeSum(sums, limit, 1, length);
  const Ext literal = baud_search_detail::literalEdgeSum(samples.span(), b, limit, 1, length);
  const Ext share = std::fabs(fast - literal) / sums.boundFor(length);
  std::printf("edge search, sums that round one way: %.3g of the bound\n", static_cast<double>(share));
  ::testing::Test::RecordProperty("edge_search_one_way_share", std::to_string(static_cast<double>(share)));
  EXPECT_GT(share, 0.9);  // measured 0.93: the bound is tight to first order
  EXPECT_LE(share, 1.0);

  OneBasedArray<Real, kWorkSize> fastWork, literalWork;
  OneBasedArray<int, kEdgeCandidateSize> fastEdges, literalEdges;
  const auto go = [](int) { return true; };
  const BaudSearchResult f = searchBaudEdgesKernel(samples.span(), b, fastWork.span(), fastEdges.span(), go);
  const BaudSearchResult l =
      searchBaudEdgesKernelLiteral(samples.span(), b, literalWork.span(), literalEdges.span(), go);
  EXPECT_EQ(f.bestBaudCandidate, l.bestBaudCandidate);
  for (int c = 1; c <= b.baudCandidateCount; ++c) {
    EXPECT_EQ(fastEdges[c], literalEdges[c]) << c;
    if (literalWork[c] == 1) {
      EXPECT_EQ(fastWork[c], 1) << c;
    }
  }
}

// Stored magnitudes as the stages store them.
Real magnitudeOf(const ToneSums& s) {
  return static_cast<Real>(std::sqrt(static_cast<Ext>(s.cosine) * s.cosine + static_cast<Ext>(s.sine) * s.sine));
}

// Every point of the spectrum of several symbols, also of a recording whose
// values are tuned onto a bar height's half and onto 30.
TEST(KernelBounds, LongSpectrumMagnitudesStayWithinTheirBound) {
  std::vector<Signal> all = signals();
  Signal tuned{"tones at 40.5 and 30", {}, 8000, 64, 80, 10, 0.0};
  const Real step = spectrumStepFor(tuned.rate / tuned.useful);
  for (int i = 1; i <= kSampleCount; ++i) {
    const Real t = static_cast<Real>(i) / tuned.rate;
    tuned.samples[i] = std::cos(2 * std::numbers::pi * 100 * step * t) +
                       0.405 * std::cos(2 * std::numbers::pi * 160 * step * t + 0.3) +
                       0.3 * std::cos(2 * std::numbers::pi * 220 * step * t + 0.3);
  }
  all.push_back(tuned);
  Reach reach;
  for (const Signal& sig : all) {
    const Real deltaF = static_cast<Real>(static_cast<Ext>(sig.rate) / sig.useful);
    const Real frequencyStep = spectrumStepFor(deltaF);
    const int n = spectrumPointCount(deltaF);
    for (const int symbol : {0, 17}) {
      SCOPED_TRACE(sig.name + ", symbol " + std::to_string(symbol));
      const SpectrumWindow window = spectrumWindow(symbol, sig.baudLength, sig.useful, 1);
      const Ext bound = long_spectrum_detail::spectrumSumBound(sig.samples.span(), sig.rate, frequencyStep, window, n);
      for (const Real shift : {0.0, 0.5}) {
        for (int k = 1; k <= n; ++k) {
          const Real fast = magnitudeOf(long_spectrum_detail::factorisedPointSums(sig.samples.span(), sig.rate,
                                                                                   frequencyStep, window, shift, k));
          const Real literal =
              magnitudeOf(spectrumPointSums(sig.samples.span(), sig.rate, frequencyStep, window, shift, k));
          const Ext difference = std::fabs(static_cast<Ext>(fast) - literal);
          ASSERT_LE(difference, bound) << "point " << k;
          reach.add(difference, bound);
        }
      }
    }
  }
  reach.record("long_spectrum_share");
}

// The ten copies' sums rounding one way: every point at frequency 0 (a
// frequency step of 0), so each term is the sample itself, exactly. A window
// of 63 samples of just under 2^-50 and a last one of 1.6: from the sixth
// copy on, the running sum lies in [8, 16), where 2^-50 is just under half
// an ulp, and every small term is rounded away, nearly half an ulp each
// time; in the copies before, it is nearly a whole number of ulps and adds
// almost exactly. The factorised sums are exact in Ext and round once. The
// bound charges each term the half ulp of its partial sum's binade, which
// only the copies in [8, 16) reach; the measured share is 0.58.
TEST(KernelBounds, LongSpectrumBoundIsReachedBySumsThatRoundOneWay) {
  Samples samples;
  const SpectrumWindow window{1, 64};
  for (int i = 1; i < window.length; ++i) samples[i] = 0x1p-50 * (1 - 0x1p-9);
  samples[window.length] = 1.6;
  const Real rate = 8000;
  const Real deltaF = rate / window.length;
  const int n = spectrumPointCount(deltaF);
  const Ext bound = long_spectrum_detail::spectrumSumBound(samples.span(), rate, 0, window, n);
  const Real fast = magnitudeOf(long_spectrum_detail::factorisedPointSums(samples.span(), rate, 0, window, 0, 1));
  const Real literal = magnitudeOf(spectrumPointSums(samples.span(), rate, 0, window, 0, 1));
  const Ext share = std::fabs(static_cast<Ext>(fast) - literal) / bound;
  std::printf("long spectrum, sums that round one way: %.3g of the bound\n", static_cast<double>(share));
  ::testing::Test::RecordProperty("long_spectrum_one_way_share", std::to_string(static_cast<double>(share)));
  EXPECT_GT(share, 0.55);
  EXPECT_LE(share, 1.0);

  // Every point ties with the strongest within the bound: all are the loop's.
  OneBasedArray<Real, kWorkSize> fastWork, literalWork;
  const auto go = [](int) { return true; };
  const LongSpectrumResult f =
      computeSpectrumPoints(samples.span(), rate, deltaF, 0, window, 0, fastWork.span(), go);
  const LongSpectrumResult l =
      computeSpectrumPointsLiteral(samples.span(), rate, deltaF, 0, window, 0, literalWork.span(), go);
  EXPECT_EQ(f.maximum, l.maximum);
  for (int k = 1; k <= 2 * n; ++k) EXPECT_EQ(fastWork[k], literalWork[k]) << k;
}

// The symbol magnitudes of trial spacings across the search range, and the
// scores the search weighs: DPSK within the spread fastTrial gives, QAM the
// loop's count itself (fastTrial claims it exactly or recomputes).
TEST(KernelBounds, SpacingTrialsStayWithinTheirBound) {
  Reach magnitudes;
  Reach scores;
  for (const Signal& sig : signals()) {
    ToneParams tone;
    tone.samplingFrequency = sig.rate;
    tone.baudLength = sig.baudLength;
    tone.acfLag = sig.useful;
    tone.firstBaudEdge = 1;
    tone.channelNumber = sig.channel;
    tone.channelShift = sig.channelShift;
    tone.twoPiFirst = true;
    const SpacingRange range = spacingSearchRange(sig.rate, sig.useful);
    const SymbolWindowWeights largest = largestSymbolWeights(sig.samples.span(), tone);
    OneBasedArray<Real, kWorkSize> fastWork, literalWork;
    int trial = 0;
    for (Real spacing = range.lower; spacing < range.upper; spacing = nextTrialSpacing(spacing), ++trial) {
      if (trial % 7 != 0) continue;  // every 7th trial of the range
      SCOPED_TRACE(sig.name + ", spacing " + std::to_string(spacing));
      tone.deltaF = spacing;
      const int n = computeSymbolSumsPhasor(sig.samples.span(), tone, fastWork.span());
      ASSERT_EQ(computeSymbolSums(sig.samples.span(), tone, literalWork.span()), n);
      const Ext d = symbolSumsBound(tone, n, largest);
      for (int s = 1; s <= n; ++s) {
        const Ext difference = std::fabs(static_cast<Ext>(magnitudeOf({fastWork[s], fastWork[n + s]})) -
                                         magnitudeOf({literalWork[s], literalWork[n + s]}));
        ASSERT_LE(difference, d) << "symbol " << s;
        magnitudes.add(difference, d);
      }
      for (const bool dpsk : {true, false}) {
        const spacing_search_detail::TrialScore f =
            spacing_search_detail::fastTrial(sig.samples.span(), tone, dpsk, fastWork.span(), largest);
        const ManipulationResult l =
            spacing_search_detail::literalTrial(sig.samples.span(), tone, dpsk, literalWork.span());
        const Ext difference = std::fabs(static_cast<Ext>(f.score) - l.diagramScatter);
        ASSERT_LE(difference, f.spread) << (dpsk ? "DPSK" : "QAM");
        if (dpsk) scores.add(difference, f.spread);
      }
    }
  }
  magnitudes.record("spacing_magnitude_share");
  scores.record("spacing_score_share");
}

// The symbol sums rounding one way, at frequency 0 (channel 0: every phasor
// is exactly 1, so each term is the sample itself). The windows alternate:
// one starts with 1 and goes on with 63 samples just over half an ulp of
// it, each of which the loop's stored sum rounds up by nearly half an ulp;
// the next starts with 0.5 and goes on with samples just under half an ulp
// of that, each rounded away. The phasor sums are exact in Ext and round
// once. So the loud symbols' magnitudes reach nearly all of their bound
// (0.93), and the DPSK score, the rms deviation of the magnitudes, moves by
// the mean of the two symbols' moves, which the spread, the loud symbols'
// bound, covers at 0.69.
TEST(KernelBounds, SpacingBoundsAreReachedBySumsThatRoundOneWay) {
  ToneParams tone;
  tone.samplingFrequency = 8000;
  tone.baudLength = 80;
  tone.acfLag = 64;
  tone.firstBaudEdge = 1;
  tone.channelNumber = 0;
  tone.channelShift = 0;
  tone.deltaF = 125;
  tone.twoPiFirst = true;
  const int n = symbolCountFor(tone);
  ASSERT_GE(n, 90);
  Samples samples;
  for (int s = 1; s <= n; ++s) {
    const int a = 1 + (tone.baudLength - tone.acfLag) / 2 + s * tone.baudLength;
    const bool loud = s % 2 == 1;
    samples[a] = loud ? 1.0 : 0.5;
    for (int j = 1; j < tone.acfLag; ++j) samples[a + j] = loud ? 0x1p-53 * (1 + 0x1p-10) : 0x1p-54 * (1 - 0x1p-9);
  }
  const SymbolWindowWeights largest = largestSymbolWeights(samples.span(), tone);
  const Ext d = symbolSumsBound(tone, n, largest);
  OneBasedArray<Real, kWorkSize> fastWork, literalWork;
  ASSERT_EQ(computeSymbolSumsPhasor(samples.span(), tone, fastWork.span()), n);
  ASSERT_EQ(computeSymbolSums(samples.span(), tone, literalWork.span()), n);
  Ext magnitudeShare = 0;
  for (int s = 1; s <= n; ++s) {
    const Ext difference = std::fabs(static_cast<Ext>(magnitudeOf({fastWork[s], fastWork[n + s]})) -
                                     magnitudeOf({literalWork[s], literalWork[n + s]}));
    magnitudeShare = std::max(magnitudeShare, difference / d);
  }
  const spacing_search_detail::TrialScore f =
      spacing_search_detail::fastTrial(samples.span(), tone, true, fastWork.span(), largest);
  const ManipulationResult l = spacing_search_detail::literalTrial(samples.span(), tone, true, literalWork.span());
  ASSERT_GT(f.spread, 0);  // a fast score, not one recomputed
  const Ext scoreShare = std::fabs(static_cast<Ext>(f.score) - l.diagramScatter) / f.spread;
  std::printf("spacing search, sums that round one way: magnitudes %.3g, DPSK score %.3g of the bound\n",
              static_cast<double>(magnitudeShare), static_cast<double>(scoreShare));
  ::testing::Test::RecordProperty("spacing_magnitude_one_way_share", std::to_string(static_cast<double>(magnitudeShare)));
  ::testing::Test::RecordProperty("spacing_score_one_way_share", std::to_string(static_cast<double>(scoreShare)));
  EXPECT_GT(magnitudeShare, 0.85);
  EXPECT_LE(magnitudeShare, 1.0);
  EXPECT_GT(scoreShare, 0.6);
  EXPECT_LE(scoreShare, 1.0);
}

// Every new sample of several changes of rate, on the recordings above:
// wide dynamics (the spike) and partial sums near the result's binade.
TEST(KernelBounds, ResampledSamplesStayWithinTheirBound) {
  Reach reach;
  for (const Signal& sig : signals()) {
    for (const int to : {6000, 11025, 20000}) {
      SCOPED_TRACE(sig.name + ", to " + std::to_string(to));
      sampling_change_detail::SamplePlaces walk(1, sig.baudLength, static_cast<Ext>(sig.rate) / to);
      std::vector<sampling_change_detail::SamplePlace> batch;
      int taken = 0;
      while (walk.nextBatch(batch, sampling_change_detail::kPlaceBatch)) {
        for (const auto& p : batch) {
          if (++taken % 5 != 0) continue;
          const Ext literal = interpolatedSample(sig.samples.span(), p.x, p.k, p.start, p.end, sig.useful);
          const FastSample fast =
              interpolatedSampleWithBound(sig.samples.span(), p.x, p.k, p.start, p.end, sig.useful);
          ASSERT_LE(std::fabs(fast.value - literal), fast.bound) << "x " << static_cast<double>(p.x);
          reach.add(std::fabs(fast.value - literal), fast.bound);
        }
      }
    }
  }
  reach.record("resampler_share");
}

// The resampler's sum rounding one way: with no period to continue, the
// literal loop adds the samples up to x and then those beyond it; the first
// term is made about 1.25 and every later one just over half an ulp of the
// running sum, so that each literal addition rounds up by nearly half an
// ulp. The fast sum is compensated and lands on the exact sum; the bound
// charges the loop half an ulp of every partial, which is what it loses here.
TEST(KernelBounds, ResamplerBoundIsReachedBySumsThatRoundOneWay) {
  const long long start = 1;
  const long long end = 1000;
  const long long k = 500;
  const Ext x = 500.3L;
  Samples samples;
  samples[1] = static_cast<Real>(1.25L / sinc(x - 1));
  const Ext small = 0x1p-64L * (1 + 0x1p-12L);  // over half an ulp of a sum in [1, 2)
  for (long long j = 2; j <= k; ++j) samples[static_cast<int>(j)] = static_cast<Real>(small / sinc(x - j));
  for (long long j = end; j >= k + 1; --j) samples[static_cast<int>(j)] = static_cast<Real>(small / sinc(j - x));
  const Ext literal = interpolatedSample(samples.span(), x, k, start, end, 0);
  const FastSample fast = interpolatedSampleWithBound(samples.span(), x, k, start, end, 0);
  ASSERT_GT(literal, 1.0L);
  ASSERT_LT(literal, 2.0L);
  const Ext share = std::fabs(fast.value - literal) / fast.bound;
  std::printf("resampler, a sum that rounds one way: %.3g of the bound\n", static_cast<double>(share));
  ::testing::Test::RecordProperty("resampler_one_way_share", std::to_string(static_cast<double>(share)));
  EXPECT_GT(share, 0.9);  // measured 0.98
  EXPECT_LE(share, 1.0);
}

}  // namespace
}  // namespace ofdm
