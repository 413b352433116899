// Properties of generated recordings, checked independently of the analyser: the
// ACF extremum sits at the useful length with the sign of the grid, the spectral
// lines of one useful window are the truth's carriers, silence, level, noise and
// determinism. Uses its own plain ACF and DFT, not the analyser's kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#include "tools/synth.h"

namespace ofdm {
namespace {

constexpr int kAnalysed = 7850;            // samples the analyser looks at
constexpr double kMinLagSeconds = 0.004;   // s, ACF extremum searched beyond this
constexpr double kMaxLagSeconds = 0.0396;  // s, longest ACF lag
constexpr double kStrong = 0.25;           // in-band lines, fraction of the strongest
constexpr double kWeak = 0.15;             // out-of-band lines stay below this fraction
constexpr double kBroadLobeFactor = 8.0;   // rate / highest carrier beyond which the
                                           // ACF peak may sit one sample off

struct AcfPeak {
  int lag = 0;       // samples
  double value = 0;  // normalised to 1 at lag 0
};

// Strongest normalised ACF value (by magnitude) at lags beyond 4 ms, of the mean-
// free signal.
AcfPeak strongestAcf(const std::vector<double>& x, int rate) {
  const int n = static_cast<int>(x.size());
  const int minLag = static_cast<int>(std::lround(rate * kMinLagSeconds));
  const int maxLag = static_cast<int>(std::lround(rate * kMaxLagSeconds));
  double r0 = 0;
  for (double v : x) r0 += v * v;
  r0 /= n;
  AcfPeak best;
  for (int d = minLag + 1; d <= maxLag; ++d) {
    double s = 0;
    for (int i = 0; i + d < n; ++i) s += x[i] * x[i + d];
    const double r = s / (n - d) / r0;
    if (std::abs(r) > std::abs(best.value)) best = {d, r};
  }
  return best;
}

double lineMagnitude(const std::vector<std::int16_t>& x, long long start, int length, double frequency, int rate) {
  std::complex<double> sum = 0;
  for (int i = 0; i < length; ++i) {
    const double n = static_cast<double>(start + i);
    sum += static_cast<double>(x[static_cast<std::size_t>(start + i)]) *
           std::polar(1.0, -2.0 * std::numbers::pi * frequency * n / rate);
  }
  return std::abs(sum);
}

struct Case {
  const char* name;
  int rate;
  double useful;
  double prefix;
  int first;
  int last;
  bool half;
  SynthModulation modulation;
  std::optional<double> snr;
  int silence;
  double dc;
  double offset;
};

// Inside the analyser's range: 6000..48000 Hz, useful part 4..39 ms, prefix of 6
// samples or more, both grids, every modulation, with and without noise and silence.
const Case kCases[] = {
    {"default", 8000, 64, 16, 8, 20, false, SynthModulation::Dqpsk, {}, 0, 0, 0},
    {"default half grid", 8000, 64, 16, 8, 20, true, SynthModulation::Dqpsk, {}, 0, 0, 0},
    {"6 kHz long symbols", 6000, 228, 57, 12, 60, false, SynthModulation::Dbpsk, 25.0, 500, 0, 0},
    {"fractional half grid", 9600, 88.6, 23.4, 4, 28, true, SynthModulation::D8psk, 20.0, 0, 0, 0},
    {"48 kHz qam", 48000, 960, 240, 8, 60, false, SynthModulation::Qam16, {}, 3000, 0, 0},
    {"48 kHz half grid noisy", 48000, 1200, 300, 10, 70, true, SynthModulation::Apsk16, 25.0, 100, 0, 0},
    {"short prefix", 8000, 36, 6, 3, 11, false, SynthModulation::D8psk, {}, 0, 0, 0},
    {"39 ms at 8 kHz", 8000, 312, 78, 12, 90, true, SynthModulation::Qam16, 30.0, 0, 0, 0},
    {"fractional 11025 apsk", 11025, 120.5, 30.25, 4, 33, false, SynthModulation::Apsk16, {}, 7, 0, 0},
    {"dc and offset", 8000, 64, 16, 8, 20, false, SynthModulation::Dbpsk, 30.0, 0, 500, 3.0},
    {"fractional prefix 22050", 22050, 441, 110.3, 10, 60, true, SynthModulation::Dqpsk, {}, 1000, 0, 0},
};

SynthOptions optionsOf(const Case& c) {
  SynthOptions o;
  o.rate = c.rate;
  o.useful = c.useful;
  o.prefix = c.prefix;
  o.firstCarrier = c.first;
  o.lastCarrier = c.last;
  o.halfGrid = c.half;
  o.modulation = c.modulation;
  o.snrDb = c.snr;
  o.silence = c.silence;
  o.dc = c.dc;
  o.offset = c.offset;
  o.seed = 7;
  return o;
}

TEST(SynthSignal, AgreesWithItsTruth) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const SynthOptions o = optionsOf(c);
    ASSERT_EQ(validate(o), std::nullopt);
    const SynthResult r = synthesize(o);
    const SynthTruth& t = r.truth;
    const auto& x = r.samples;

    EXPECT_EQ(t.rate, c.rate);
    EXPECT_DOUBLE_EQ(t.symbol, c.useful + c.prefix);
    EXPECT_DOUBLE_EQ(t.spacing, c.rate / c.useful);
    EXPECT_EQ(t.channelShift, c.half ? 0.5 : 0.0);
    EXPECT_EQ(t.samples, static_cast<long long>(x.size()));
    EXPECT_EQ(t.symbols, static_cast<int>(std::ceil(kAnalysed / t.symbol)) + 10);
    ASSERT_GE(t.samples - c.silence, kAnalysed);

    // Silence: exact zeros, then the signal starts at once.
    for (int i = 0; i < c.silence; ++i) ASSERT_EQ(x[i], 0) << "sample " << i;
    EXPECT_TRUE(std::any_of(x.begin() + c.silence, x.begin() + c.silence + 4, [](std::int16_t v) { return v != 0; }));

    // Level: without noise and dc the peak is the amplitude.
    if (!c.snr && c.dc == 0) {
      int peak = 0;
      for (auto v : x) peak = std::max(peak, std::abs(static_cast<int>(v)));
      EXPECT_EQ(peak, 10000);
    }

    // (a) ACF extremum beyond 4 ms at the useful length, negative on the half grid.
    std::vector<double> analysed(x.begin() + c.silence, x.begin() + c.silence + kAnalysed);
    double mean = 0;
    for (double v : analysed) mean += v;
    mean /= kAnalysed;
    if (c.dc != 0) {
      EXPECT_NEAR(mean, c.dc, 30.0);
    }
    for (double& v : analysed) v -= mean;
    const AcfPeak peak = strongestAcf(analysed, c.rate);
    // Exact for an integer useful length; one sample either way when it is fractional
    // or when the rate is so far above the carriers that the ACF's main lobe spans
    // several samples and the data's own correlation can tip it by one.
    const bool broadLobe = c.rate > kBroadLobeFactor * t.spacing * (t.lastCarrier + 1);
    const double tolerance = (c.useful == std::floor(c.useful) && !broadLobe) ? 0.0 : 1.0;
    EXPECT_LE(std::abs(peak.lag - c.useful), tolerance) << "lag " << peak.lag;
    if (c.half) {
      EXPECT_LT(peak.value, 0.0);
    } else {
      EXPECT_GT(peak.value, 0.0);
    }

    // (b) Lines of one useful window on the truth's grid: first..last strong, every
    // other channel below Nyquist weak. The window lies inside the useful part of
    // the third symbol.
    const double usefulStart = c.silence + 2 * t.symbol + t.prefix;  // samples
    const long long start = static_cast<long long>(std::ceil(usefulStart));
    const int length = static_cast<int>(std::floor(t.useful - (start - usefulStart)));
    std::vector<double> lines;
    const int topChannel = static_cast<int>(std::floor(t.useful / 2 - t.channelShift - 1e-9));
    for (int k = 1; k <= topChannel; ++k) {
      lines.push_back(lineMagnitude(x, start, length, (k + t.channelShift) * t.spacing, c.rate));
    }
    const double strongest = *std::max_element(lines.begin(), lines.end());
    for (int k = 1; k <= topChannel; ++k) {
      const double share = lines[k - 1] / strongest;
      if (k >= t.firstCarrier && k <= t.lastCarrier) {
        EXPECT_GT(share, kStrong) << "carrier " << k;
      } else {
        EXPECT_LT(share, kWeak) << "channel " << k;
      }
    }
  }
}

// Noise comes from its own stream: the same seed with and without noise carries the
// same data, and their difference has the power the SNR asks for.
TEST(SynthSignal, NoiseHasTheRequestedPowerAndLeavesTheDataAlone) {
  for (double snr : {0.0, 10.0, 20.0}) {
    SCOPED_TRACE(snr);
    SynthOptions o;
    o.snrDb = std::nullopt;
    const auto clean = synthesize(o).samples;
    o.snrDb = snr;
    const auto noisy = synthesize(o).samples;
    ASSERT_EQ(clean.size(), noisy.size());
    double signal = 0, noise = 0;
    for (std::size_t i = 0; i < clean.size(); ++i) {
      signal += double(clean[i]) * clean[i];
      const double d = double(noisy[i]) - clean[i];
      noise += d * d;
    }
    EXPECT_NEAR(10.0 * std::log10(signal / noise), snr, 0.3);
  }
}

TEST(SynthSignal, SameSeedSameSamplesOtherSeedOthers) {
  SynthOptions o;
  o.snrDb = 12.0;
  o.modulation = SynthModulation::Apsk16;
  const auto a = synthesize(o).samples;
  EXPECT_EQ(synthesize(o).samples, a);
  o.seed = 2;
  const auto b = synthesize(o).samples;
  ASSERT_EQ(a.size(), b.size());
  EXPECT_NE(a, b);
}

// Pins the generator: the first values of the default recording. A change here
// means recordings made with a given seed no longer match earlier ones.
TEST(SynthSignal, DefaultRecordingStartsWithKnownValues) {
  const auto x = synthesize(SynthOptions{}).samples;
  const std::vector<std::int16_t> first(x.begin(), x.begin() + 8);
  const std::vector<std::int16_t> expected = {-669, 1262, 2887, 105, -4422, -654, 5509, 896};
  EXPECT_EQ(first, expected);
}

// Every modulation keeps its own amplitude pattern on a carrier: PSK constant,
// square 16-QAM three levels (ratio 3 between extremes), APSK two rings (ratio 2.5).
TEST(SynthSignal, ConstellationAmplitudesPerModulation) {
  struct Row {
    SynthModulation m;
    int levels;
    double ratio;  // largest / smallest amplitude
  };
  const Row rows[] = {{SynthModulation::Dbpsk, 1, 1.0},
                      {SynthModulation::Dqpsk, 1, 1.0},
                      {SynthModulation::D8psk, 1, 1.0},
                      {SynthModulation::Qam16, 3, 3.0},
                      {SynthModulation::Apsk16, 2, 2.5}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(modulationName(row.m)));
    SynthOptions o;
    o.modulation = row.m;
    o.firstCarrier = o.lastCarrier = 10;
    const auto r = synthesize(o);
    std::vector<double> amps;
    for (int s = 0; s < 40; ++s) {
      const long long start = static_cast<long long>(s * 80 + 16);
      amps.push_back(lineMagnitude(r.samples, start, 64, 10 * 125.0, 8000));
    }
    std::sort(amps.begin(), amps.end());
    std::vector<double> distinct;
    for (double a : amps) {
      if (distinct.empty() || a > distinct.back() * 1.05) distinct.push_back(a);
    }
    EXPECT_EQ(static_cast<int>(distinct.size()), row.levels);
    EXPECT_NEAR(amps.back() / amps.front(), row.ratio, 0.02);
  }
}

// The symbol value of carrier k in symbol s of a recording without silence:
// its useful part, referred to the start of the useful part as the synthesizer
// refers its phases.
std::complex<double> symbolValue(const std::vector<std::int16_t>& x, const SynthOptions& o, int s, int k) {
  const double spacing = o.rate / o.useful;
  const double f = (k + (o.halfGrid ? 0.5 : 0.0)) * spacing + o.offset;
  const double usefulStart = s * (o.useful + o.prefix) + o.prefix;
  const auto start = static_cast<long long>(std::ceil(usefulStart));
  const int length = static_cast<int>(std::floor(o.useful));
  std::complex<double> sum = 0;
  for (int i = 0; i < length; ++i) {
    const double n = static_cast<double>(start + i);
    sum += static_cast<double>(x[static_cast<std::size_t>(start + i)]) *
           std::polar(1.0, -2.0 * std::numbers::pi * f * (n - usefulStart) / o.rate);
  }
  return sum;
}

double wrapped(double a) { return std::remainder(a, 2.0 * std::numbers::pi); }

// Coherent PSK sits on its lattice in absolute phase, relative to the BPSK
// pilot symbols; differential PSK on its lattice in the phase steps only;
// the edge pilots sound on the pilot symbols alone.
TEST(SynthSignal, CoherentPhasesEdgePilotsAndPilotSymbols) {
  const struct Row {
    SynthModulation m;
    int order;      // points of the lattice
    double offset;  // rad, of the lattice from the pilots' phases
    bool coherent;
  } rows[] = {{SynthModulation::Bpsk, 2, 0.0, true},
              {SynthModulation::Qpsk, 4, std::numbers::pi / 4.0, true},
              {SynthModulation::Psk8, 8, 0.0, true},
              {SynthModulation::Dbpsk, 2, 0.0, false},
              {SynthModulation::D8psk, 8, 0.0, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(modulationName(row.m)));
    SynthOptions o;
    o.modulation = row.m;
    o.useful = 64;
    o.prefix = 16;
    o.firstCarrier = 8;
    o.lastCarrier = 14;
    o.pilotEvery = 5;
    o.edgePilots = true;
    o.symbols = 60;
    const auto r = synthesize(o);
    EXPECT_EQ(r.truth.pilotCarriers, (std::vector<int>{7, 15}));
    EXPECT_EQ(r.truth.pilotSymbolEvery, 5);
    const double step = 2.0 * std::numbers::pi / row.order;
    int absoluteOff = 0, stepsOff = 0;
    for (int k = o.firstCarrier; k <= o.lastCarrier; ++k) {
      const double pilot = std::arg(symbolValue(r.samples, o, 0, k));
      for (int s = 1; s < o.symbols; ++s) {
        if (s % o.pilotEvery == 0 || (s - 1) % o.pilotEvery == 0) continue;
        const double a = std::arg(symbolValue(r.samples, o, s, k)) - pilot - row.offset;
        const double d = std::arg(symbolValue(r.samples, o, s, k) * std::conj(symbolValue(r.samples, o, s - 1, k)));
        absoluteOff += std::abs(wrapped(a - step * std::round(a / step))) > 0.05;
        stepsOff += std::abs(wrapped(d - step * std::round(d / step))) > 0.05;
      }
    }
    EXPECT_EQ(stepsOff, 0);
    if (row.coherent) {
      EXPECT_EQ(absoluteOff, 0);
    } else {
      EXPECT_GT(absoluteOff, 0);
    }
    const double data = std::abs(symbolValue(r.samples, o, 1, 10));
    for (int k : {7, 15}) {
      EXPECT_NEAR(std::abs(symbolValue(r.samples, o, 10, k)), data, 0.02 * data);  // a pilot symbol
      EXPECT_LT(std::abs(symbolValue(r.samples, o, 11, k)), 0.02 * data);
    }
  }
}

// The clipper holds the peaks to the peak-to-average ratio; the transmit
// filter keeps the band flat, passes the clipper's products next to it (the
// shoulders) and has a response longer than the guard, so the symbol values
// of an unclipped, filtered signal scatter a little from symbol to symbol.
TEST(SynthSignal, ClipperAndTransmitFilter) {
  SynthOptions o;
  o.rate = 8000;
  o.useful = 160;
  o.prefix = 20;
  o.firstCarrier = 20;
  o.lastCarrier = 50;
  o.symbols = 200;
  o.modulation = SynthModulation::Qpsk;
  o.amplitude = 30000;
  for (double clip : {4.0, 8.0}) {
    SCOPED_TRACE(clip);
    o.clipDb = clip;
    const auto r = synthesize(o);
    double peak = 0.0, power = 0.0;
    for (auto v : r.samples) {
      peak = std::max(peak, std::abs(static_cast<double>(v)));
      power += static_cast<double>(v) * v;
    }
    const double papr = 20.0 * std::log10(peak / std::sqrt(power / r.samples.size()));
    EXPECT_LT(papr, clip + 0.1);
    EXPECT_GT(papr, clip - 1.0);
  }
  o.clipDb = 5.0;
  o.txFilter = true;
  const auto r = synthesize(o);
  EXPECT_TRUE(r.truth.txFilter);
  const auto meanPower = [&](int k) {
    double p = 0.0;
    for (int s = 1; s < 100; ++s) p += std::norm(symbolValue(r.samples, o, s, k));
    return p / 99.0;
  };
  const double band = meanPower(35);
  const auto db = [&](int k) { return 10.0 * std::log10(meanPower(k) / band); };
  EXPECT_GT(db(o.firstCarrier), -1.5);
  EXPECT_GT(db(o.lastCarrier), -1.5);
  for (int k : {o.firstCarrier - 2, o.lastCarrier + 2}) {
    EXPECT_LT(db(k), -10.0) << k;  // shoulders ...
    EXPECT_GT(db(k), -35.0) << k;  // ... that the filter lets pass
  }
}

}  // namespace
}  // namespace ofdm
