// The occupied band and its decimation: the cut of the transform is exact,
// a narrow band at a high rate is searched decimated and gives the
// full-rate estimate within the table's tolerances, and a band that reaches
// towards half the rate, white noise or carriers at the band's edges are not
// cut short.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "estimate/band_limit.h"
#include "estimate/blind_estimate.h"
#include "estimate/fft.h"
#include "tests/estimate/estimate_cases.h"
#include "tools/synth.h"

namespace ofdm {
namespace {

using Complex = std::complex<double>;
constexpr double kTwoPi = 6.283185307179586;

// The cut of the bins gives, at every kept sample, the band's analytic
// signal at sample m D moved down by the mixing frequency, to rounding.
TEST(BandLimit, TheCutIsTheBandAtEveryDthSampleMovedDown) {
  constexpr std::size_t kSize = 48000;  // points, 1 s at 48000 Hz
  constexpr double kFs = 48000.0;
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0.0, 1e-3);
  std::vector<double> x(kSize);
  for (std::size_t i = 0; i < kSize; ++i) {
    const double t = static_cast<double>(i) / kFs;
    x[i] = std::cos(kTwoPi * 1000.0 * t) + 0.5 * std::cos(kTwoPi * 2500.0 * t + 1.0) + noise(rng);
  }
  ComplexFft fft(kSize);
  auto d = fft.data();
  for (std::size_t i = 0; i < kSize; ++i) d[i] = x[i];
  fft.forward();
  for (std::size_t k = 1; k < kSize; ++k) d[k] = 2 * k < kSize ? 2.0 * d[k] : Complex(0.0, 0.0);
  const std::vector<Complex> spectrum(d.begin(), d.end());
  const BandLimit band = chooseBandLimit(spectrum, kFs);
  ASSERT_GT(band.factor, 1);
  EXPECT_LE(band.mixHz, 1000.0 - 200.0);
  EXPECT_GE(band.mixHz + kFs / band.factor / 2.0, 2500.0 + 200.0);
  const std::vector<Complex> narrow = bandLimitedSignal(spectrum, band, kSize);
  ASSERT_EQ(narrow.size(), (kSize + band.factor - 1) / band.factor);
  // Of the two tones alone (the noise is far below the tolerance).
  for (std::size_t m = 0; m < narrow.size(); m += 97) {
    const double t = static_cast<double>(m * band.factor) / kFs;
    const Complex want = (std::polar(1.0, kTwoPi * 1000.0 * t) + 0.5 * std::polar(1.0, kTwoPi * 2500.0 * t + 1.0)) *
                         std::polar(1.0, -kTwoPi * band.mixHz * t);
    EXPECT_NEAR(std::abs(narrow[m] - want), 0.0, 0.01) << "sample " << m;
  }
}

TEST(BandLimit, WhiteNoiseAndAWideBandAreNotCut) {
  constexpr std::size_t kSize = 40000;
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<Complex> spectrum(kSize);
  for (std::size_t k = 0; k < kSize / 2; ++k) spectrum[k] = Complex(noise(rng), noise(rng));
  EXPECT_EQ(chooseBandLimit(spectrum, 48000.0).factor, 1);
  // Power from 300 Hz to 0.45 fs over a floor 40 dB down.
  for (std::size_t k = 0; k < kSize / 2; ++k) {
    const double f = 48000.0 * static_cast<double>(k) / kSize;
    if (f >= 300.0 && f <= 0.45 * 48000.0) spectrum[k] *= 100.0;
  }
  EXPECT_EQ(chooseBandLimit(spectrum, 48000.0).factor, 1);
}

struct Case {
  std::string name;
  int rate;          // Hz
  double usefulMs;   // ms
  int first, last;   // carriers k
  bool decimated;    // the searches run at a lower rate
  bool transmitter;  // transmit filter and clipper, pilot symbols and edge pilots
};

SynthOptions optionsOf(const Case& c) {
  SynthOptions o;
  o.rate = c.rate;
  o.useful = c.usefulMs * 1e-3 * c.rate;
  o.prefix = o.useful / 8.0;
  o.firstCarrier = c.first;
  o.lastCarrier = c.last;
  o.snrDb = 15.0;
  o.seed = 11;
  o.symbols = static_cast<int>(3.0 * c.rate / (o.useful + o.prefix));
  if (c.transmitter) {
    o.txFilter = true;
    o.clipDb = 6.0;
    o.pilotEvery = 5;
    o.edgePilots = true;
    o.modulation = SynthModulation::Qpsk;
  }
  return o;
}

// Each case against the truth and against the estimate kept at the full
// rate: the timing within the tables' tolerances, the band, the pilots and
// the modulation exactly.
TEST(BandLimit, NarrowBandsAreSearchedDecimatedAndAnswerAsAtTheFullRate) {
  const std::vector<Case> cases = {
      {"48 kHz, 60 carriers from 600 Hz", 48000, 20.0, 12, 71, true, false},
      {"48 kHz, filter, clipper and pilots", 48000, 20.0, 12, 71, true, true},
      {"48 kHz, a narrow band at 12 kHz", 48000, 20.0, 240, 270, true, false},
      {"48 kHz, the lowest carrier at 150 Hz", 48000, 20.0, 3, 40, true, false},
      {"96 kHz, 60 carriers from 600 Hz", 96000, 20.0, 12, 71, true, false},
      {"8 kHz, up to 0.45 of the rate", 8000, 20.0, 6, 71, false, false},
      {"48 kHz, up to 0.45 of the rate", 48000, 10.0, 20, 215, false, false},
      // With a quarter of its width on each side it no longer fits below 4 kHz.
      {"16 kHz, 300 Hz to 3.4 kHz", 16000, 20.0, 6, 68, false, false},
      {"16 kHz, 600 Hz to 2.4 kHz", 16000, 20.0, 12, 48, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SynthResult r = synthesize(optionsOf(c));
    const std::vector<double> x = toDoubles(r.samples);
    const EstimateOutcome full = estimateOfdm(x, c.rate, 2, false);
    const EstimateOutcome fast = estimateOfdm(x, c.rate, 2);
    ASSERT_TRUE(full.estimate && fast.estimate) << full.reason << fast.reason;
    const BlindEstimate& f = *full.estimate;
    const BlindEstimate& e = *fast.estimate;
    EXPECT_EQ(f.decimation, 1);
    EXPECT_EQ(e.decimation > 1, c.decimated) << e.decimation;
    const TimingHits h = judgeTiming(r.truth, e);
    EXPECT_TRUE(h.useful && h.symbol && h.spacing && h.grid) << e.usefulLength << " " << e.symbolLength;
    EXPECT_NEAR(e.usefulLength, f.usefulLength, 0.5);
    EXPECT_NEAR(e.symbolLength, f.symbolLength, 1.0);
    EXPECT_NEAR(e.gridOffset, f.gridOffset, 0.05);
    EXPECT_EQ(e.firstCarrier, f.firstCarrier);
    EXPECT_EQ(e.lastCarrier, f.lastCarrier);
    EXPECT_EQ(e.lastCarrier - e.firstCarrier, c.last - c.first);
    EXPECT_EQ(e.pilotCarriers, f.pilotCarriers);
    EXPECT_EQ(e.pilotSymbolEvery, f.pilotSymbolEvery);
    EXPECT_EQ(e.modulation, f.modulation);
  }
}

}  // namespace
}  // namespace ofdm
