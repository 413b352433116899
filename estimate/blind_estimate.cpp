// The blind estimate, stage by stage:
//  1. the active span of the recording (leading and trailing silence cut off),
//     refused when it is silent, too short or made of a few clicks;
//  2. the analytic signal z, so that lag products z[n] z*[n - L] do not
//     oscillate with the carrier frequencies;
//  3. candidates for the useful length N: local maxima of |ACF(L)| of z;
//  4. per candidate, the symbol period T from the periodicity of its lag
//     products (a pulse train: pairs inside one symbol correlate, pairs across
//     a symbol edge do not), the symbol phase from their fold over T, and the
//     lag with the highest correlation coefficient over pairs inside one
//     symbol; the score is that coefficient less the one across symbol edges,
//     which a tone, FSK or coloured noise share with it;
//  5. for the winner, N to a fraction of a sample and the grid offset from the
//     phase of the cross-spectrum of the guard and its copy (linear in
//     frequency: its slope is the residual lag, its intercept the grid),
//     taken over the whole guard or with its echo-prone start skipped,
//     whichever leaves the smaller error of the useful length;
//  6. carrier occupancy from the power on the grid, averaged over windows of
//     the useful length aligned to the symbols, for the fit;
//  7. the symbol values of every grid point over consecutive symbols: the
//     pilot frame, the band of modulated carriers and the pilot carriers, and
//     the modulation of each carrier (estimate/frame, occupancy, modulation).
// No console, no files.
#include "estimate/blind_estimate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>
#include <utility>
#include <vector>

#include "estimate/band_limit.h"
#include "estimate/complex_product.h"
#include "estimate/fft.h"
#include "estimate/carrier_values.h"
#include "estimate/frame.h"
#include "estimate/grid_transform.h"
#include "estimate/modulation.h"
#include "estimate/occupancy.h"
#include "estimate/ordered_items.h"
#include "estimate/symbol_fit.h"

namespace ofdm {

namespace {

using Complex = std::complex<double>;

constexpr double kTwoPi = 6.283185307179586;

constexpr double kActivityBlockMs = 5.0;  // ms, block of the activity detector
constexpr double kActivityReferenceQuantile = 0.75;
constexpr double kActivityFraction = 0.01;     // of the reference block energy: still active
constexpr double kImpulsiveTopShare = 0.01;    // the loudest 1 % of the samples ...
constexpr double kImpulsiveEnergyShare = 0.5;  // ... holding half the energy: clicks
constexpr double kMinSignalSeconds = 0.25;     // s of active signal, at least
constexpr int kMinSymbolCount = 12;            // whole symbols the estimate needs
constexpr int kCandidateCount = 6;             // ACF maxima examined
constexpr double kCandidateSeparation = 0.03;  // relative: maxima closer than this are one
constexpr double kMinPeriodRatio = 1.02;       // T / L searched, from ...
constexpr double kMaxPeriodRatio = 1.85;       // ... to (DRM mode D: 1.79)
constexpr int kLagBlocksPerCandidate = 32;     // lag products summed in blocks of L / 32 samples
constexpr int kScanSymbols = 64;               // symbols of the coarse lag scan
constexpr int kFineSymbols = 512;              // symbols of the fine lag scan and the contrast
constexpr int kSpectrumSymbols = 1000;         // symbols of the cross-spectrum and occupancy
constexpr double kMinScore = 0.25;             // guard correlation less edge correlation, at least
constexpr int kMinCarriers = 3;
constexpr double kFramePeriodTolerance = 0.005;  // relative: a period that is a whole multiple of another
constexpr double kFrameRivalShare = 0.5;        // of the winner's score: a finer candidate that stands on its own
constexpr double kOccupancySplitDb = 6.0;  // dB: two power levels closer than this are one band
// Inside a symbol of K >= 3 carriers the correlation at 3/4 of the useful
// length is at most |1 + e^{-i pi/2} + e^{-i pi}| / 3 = 1/3 of its peak (and
// falls with K); a single tone at a time (FSK) correlates fully at every lag.
constexpr double kOffPeakLag = 0.75;
constexpr double kMaxOffPeakShare = 0.6;
constexpr double kOneCarrierShare = 0.8;  // median share of a symbol's band power on its strongest carrier: FSK
constexpr double kMaxFitMove = 0.02;         // relative: the fine fit moves the useful length by less
constexpr int kGridIterations = 4;           // occupancy and fit in turn, at most
constexpr double kSettledShare = 0.1;        // of the fit's standard error: a move this small leaves the grid as it was
constexpr int kFitSymbols = 128;             // symbols of the fit of whole symbols, spread over the recording
constexpr double kFitSamples = 32768.0;     // or as many as hold this many samples, when that is more
constexpr double kMaxRefineMove = 0.01;      // relative: that fit moves the useful length by less
constexpr double kRefineErrorShare = 0.5;    // of the guard fit's error: that fit's is smaller, to be taken
constexpr double kDisagreement = 3.0;        // combined standard errors: two fits further apart disagree
constexpr double kRefineAbove = 0.1;         // samples: that fit is made when the guard fit's error is larger
constexpr int kRefineFewCarriers = 12;       // or the band has this many carriers or fewer
constexpr double kDoubtfulShare = 0.25;      // of the confidence, left when the fits disagree
constexpr double kHighestGridOffset = 0.75;  // reported offsets lie in (-0.25, 0.75]
constexpr int kValueSymbols = 1024;          // consecutive symbols whose values are judged, at most
constexpr int kMinValueSymbols = 16;         // fewer: the band from the power on the grid alone

// ---------------------------------------------------------------------------
// Activity and the analytic signal.

struct Span {
  long long begin = 0;  // samples of the recording
  long long end = 0;
};

std::vector<double> blockEnergies(std::span<const double> x, long long block) {
  std::vector<double> e;
  for (long long b = 0; b + block <= static_cast<long long>(x.size()); b += block) {
    double mean = 0.0;
    for (long long i = b; i < b + block; ++i) mean += x[i];
    mean /= static_cast<double>(block);
    double s = 0.0;
    for (long long i = b; i < b + block; ++i) s += (x[i] - mean) * (x[i] - mean);
    e.push_back(s);
  }
  return e;
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  const auto k = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

// Analytic signal of x[begin, end) after removing its mean: the positive half of
// the spectrum doubled, the negative half cleared.
// fft: of analyticSize(x.size()) points, its contents any.
std::size_t analyticSize(std::size_t n) { return fastFftSize(n); }

struct Analytic {
  std::vector<Complex> z;       // at the full rate
  std::vector<Complex> narrow;  // at fs / band.factor, moved down by band.mixHz; empty when the factor is 1
  BandLimit band;
};

// limit: besides z, its occupied band decimated where the band allows
// (estimate/band_limit.h).
Analytic analyticSignal(std::span<const double> x, ComplexFft& fft, double fs, bool limit) {
  const std::size_t n = x.size();
  const double mean = std::accumulate(x.begin(), x.end(), 0.0) / static_cast<double>(n);
  const std::size_t size = fft.size();
  auto d = fft.data();
  for (std::size_t i = 0; i < size; ++i) d[i] = i < n ? Complex(x[i] - mean, 0.0) : Complex(0.0, 0.0);
  fft.forward();
  for (std::size_t k = 1; k < size; ++k) {
    if (2 * k < size) {
      d[k] *= 2.0;
    } else if (2 * k > size) {
      d[k] = 0.0;
    }
  }
  Analytic a;
  if (limit) a.band = chooseBandLimit(d, fs);
  if (a.band.factor > 1) a.narrow = bandLimitedSignal(d, a.band, n);
  fft.backward();
  // Filled as it is sized: the array is not cleared first.
  a.z.reserve(n);
  std::transform(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(n), std::back_inserter(a.z),
                 [size](Complex v) { return v / static_cast<double>(size); });
  return a;
}

// |ACF(L)| / ACF(0) for L = 0..maxLag, each lag normalised by its number of pairs.
// fft: of acfSize(z.size(), maxLag) points, its contents any.
std::size_t acfSize(std::size_t n, int maxLag) { return fastFftSize(n + static_cast<std::size_t>(maxLag) + 1); }

std::vector<double> normalisedAcf(const std::vector<Complex>& z, int maxLag, ComplexFft& fft) {
  const std::size_t n = z.size();
  auto d = fft.data();
  std::copy(z.begin(), z.end(), d.begin());
  std::fill(d.begin() + static_cast<std::ptrdiff_t>(n), d.end(), Complex(0.0, 0.0));
  fft.forward();
  for (auto& v : d) v = std::norm(v);
  fft.backward();
  std::vector<double> r(static_cast<std::size_t>(maxLag) + 1);
  const double zero = d[0].real();
  for (int lag = 0; lag <= maxLag; ++lag) {
    const double pairs = static_cast<double>(n - static_cast<std::size_t>(lag)) / static_cast<double>(n);
    r[lag] = zero > 0.0 ? std::abs(d[lag]) / (zero * pairs) : 0.0;
  }
  return r;
}

// ---------------------------------------------------------------------------
// Symbol period from the lag products of one candidate lag.

// Sum over m = -Harmonics..Harmonics, m != 0, of |sum_i y[i] e^{-2 pi i m f i}|^2;
// f in cycles per element of y.
template <int Harmonics>
double harmonicPower(const std::vector<Complex>& y, double f) {
  Complex acc[2 * Harmonics];
  for (auto& a : acc) a = Complex(0.0, 0.0);
  const Complex step = std::polar(1.0, -kTwoPi * f);
  Complex rot(1.0, 0.0);
  constexpr std::size_t kRenormalise = 1024;  // exact phasor again every so many steps
  for (std::size_t i = 0; i < y.size(); ++i) {
    if (i % kRenormalise == 0) rot = std::polar(1.0, -kTwoPi * f * static_cast<double>(i));
    Complex p = rot;
    for (int m = 0; m < Harmonics; ++m) {
      acc[2 * m] += times(y[i], p);
      acc[2 * m + 1] += times(y[i], std::conj(p));
      p = times(p, rot);
    }
    rot = times(rot, step);
  }
  double s = 0.0;
  for (const auto& a : acc) s += std::norm(a);
  return s;
}

// harmonicPower<Harmonics>(y, f) for f within half of f0, at a fraction of
// its cost once it is evaluated more than a few times (a search).
// Each signed harmonic h is mixed down by f0 once: u[i] = y[i] e^{-2 pi i h f0 i}.
// What is left, e^{-i theta i} with theta = 2 pi h (f - f0), turns slowly: over
// a chunk of C products around its centre c it is e^{-i theta c} times
// e^{-i theta k}, |k| <= C / 2, and C is chosen so that |theta k| <= kMaxTurn,
// where the Taylor series of e^{-i theta k} to kOrder terms is exact to
// kMaxTurn^kOrder / kOrder! (2e-15) of the chunk's sum of |u|. The chunk's
// moments sum_k u[c + k] k^p are summed once; an evaluation is a pass over the
// chunks. Fewer products than a few chunks' worth: the direct sum.
template <int Harmonics>
class HarmonicPowerNear {
 public:
  HarmonicPowerNear(const std::vector<Complex>& y, double f0, double half) : y_(y), f0_(f0) {
    const double turnPerProduct = kTwoPi * Harmonics * half;  // largest theta, rad per product
    chunk_ = static_cast<std::size_t>(2.0 * kMaxTurn / turnPerProduct);
    if (chunk_ < kMinChunk) return;
    chunks_ = (y.size() + chunk_ - 1) / chunk_;
    moments_.assign(chunks_ * kSigns * kOrder, Complex(0.0, 0.0));
    // k^p of the positions in a chunk, k measured from its centre.
    std::vector<double> powers(chunk_ * kOrder);
    const double centre = 0.5 * static_cast<double>(chunk_ - 1);
    for (std::size_t j = 0; j < chunk_; ++j) {
      double kp = 1.0;
      for (int p = 0; p < kOrder; ++p) {
        powers[j * kOrder + p] = kp;
        kp *= static_cast<double>(j) - centre;
      }
    }
    const Complex step = std::polar(1.0, -kTwoPi * f0);
    Complex rot(1.0, 0.0);
    constexpr std::size_t kRenormalise = 1024;  // exact phasor again every so many steps
    for (std::size_t i = 0; i < y.size(); ++i) {
      if (i % kRenormalise == 0) rot = std::polar(1.0, -kTwoPi * f0 * static_cast<double>(i));
      const std::size_t c = i / chunk_;
      const double* kp = &powers[(i - c * chunk_) * kOrder];
      Complex* m = &moments_[c * kSigns * kOrder];
      Complex p = rot;
      for (int h = 0; h < Harmonics; ++h) {
        const Complex down = times(y[i], p), up = times(y[i], std::conj(p));
        for (int q = 0; q < kOrder; ++q) {
          m[(2 * h) * kOrder + q] += down * kp[q];
          m[(2 * h + 1) * kOrder + q] += up * kp[q];
        }
        p = times(p, rot);
      }
      rot = times(rot, step);
    }
  }

  double operator()(double f) const {
    if (chunks_ == 0) return harmonicPower<Harmonics>(y_, f);
    double s = 0.0;
    for (int h = 0; h < Harmonics; ++h) {
      for (int sign = 0; sign < 2; ++sign) {
        // theta of this signed harmonic: e^{-i theta i} for the products mixed
        // down (sign 0, e^{-2 pi i h f i}) and e^{+i ...} for the others.
        const double theta = kTwoPi * (h + 1) * (f - f0_) * (sign == 0 ? 1.0 : -1.0);
        // The series' coefficients (-i theta)^p / p!.
        Complex a[kOrder];
        Complex t(1.0, 0.0);
        for (int q = 0; q < kOrder; ++q) {
          a[q] = t;
          t = times(t, Complex(0.0, -theta)) / static_cast<double>(q + 1);
        }
        const double centre = 0.5 * static_cast<double>(chunk_ - 1);
        const Complex step = std::polar(1.0, -theta * static_cast<double>(chunk_));
        Complex rot;
        Complex acc(0.0, 0.0);
        const Complex* m = &moments_[(2 * h + sign) * kOrder];
        constexpr std::size_t kRenormalise = 256;
        for (std::size_t c = 0; c < chunks_; ++c, m += kSigns * kOrder) {
          if (c % kRenormalise == 0)
            rot = std::polar(1.0, -theta * (static_cast<double>(c * chunk_) + centre));
          Complex v = times(a[0], m[0]);
          for (int q = 1; q < kOrder; ++q) v += times(a[q], m[q]);
          acc += times(rot, v);
          rot = times(rot, step);
        }
        s += std::norm(acc);
      }
    }
    return s;
  }

 private:
  static constexpr int kOrder = 5;
  static constexpr double kMaxTurn = 3e-3;  // rad
  static constexpr std::size_t kMinChunk = 8;
  static constexpr int kSigns = 2 * Harmonics;
  const std::vector<Complex>& y_;
  double f0_;
  std::size_t chunk_ = 0;
  std::size_t chunks_ = 0;
  std::vector<Complex> moments_;  // [chunk][signed harmonic][power]
};

// Golden-section search for the maximum of g on [lo, hi].
template <class G>
double goldenMaximum(G g, double lo, double hi, int iterations) {
  constexpr double kRatio = 0.6180339887498949;
  double a = lo, b = hi;
  double x1 = b - kRatio * (b - a), x2 = a + kRatio * (b - a);
  double g1 = g(x1), g2 = g(x2);
  for (int i = 0; i < iterations; ++i) {
    if (g1 < g2) {
      a = x1;
      x1 = x2;
      g1 = g2;
      x2 = a + kRatio * (b - a);
      g2 = g(x2);
    } else {
      b = x2;
      x2 = x1;
      g2 = g1;
      x1 = b - kRatio * (b - a);
      g1 = g(x1);
    }
  }
  return g1 > g2 ? x1 : x2;
}

// The period (samples) of the pulse train z[n] z*[n - lag], searched between
// kMinPeriodRatio and kMaxPeriodRatio times the lag; 0 when there is no room.
double symbolPeriod(const std::vector<Complex>& z, int lag) {
  const long long n = static_cast<long long>(z.size());
  const int block = std::max(1, lag / kLagBlocksPerCandidate);
  const long long blocks = (n - lag) / block;
  if (blocks < 16) return 0.0;
  std::vector<Complex> y(static_cast<std::size_t>(blocks));
  for (long long i = 0; i < blocks; ++i) {
    Complex s(0.0, 0.0);
    const long long first = lag + i * block;
    for (long long j = first; j < first + block; ++j) s += times(z[j], std::conj(z[j - lag]));
    y[i] = s;
  }
  // Coarse: harmonic sum of the power spectrum (zero-padded twofold).
  constexpr int kHarmonics = 4;
  const auto size = static_cast<long long>(fastFftSize(2 * static_cast<std::size_t>(blocks)));
  std::vector<double> power(static_cast<std::size_t>(size));
  {
    // The transform's buffer goes before the fine search. It is not cleared
    // first: the products fill its start and zeros the rest.
    ComplexFft fft(static_cast<std::size_t>(size), false);
    auto d = fft.data();
    std::copy(y.begin(), y.end(), d.begin());
    std::fill(d.begin() + static_cast<std::ptrdiff_t>(y.size()), d.end(), Complex(0.0, 0.0));
    fft.forward();
    for (long long j = 0; j < size; ++j) power[j] = std::norm(d[j]);
  }
  const auto powerNear = [&](double bin) {
    const auto c = static_cast<long long>(std::llround(bin));
    double best = 0.0;
    for (long long j = c - 1; j <= c + 1; ++j) best = std::max(best, power[((j % size) + size) % size]);
    return best;
  };
  const double toBin = static_cast<double>(size) * block;  // bin of 1/T is toBin / T
  const double tLo = std::max(kMinPeriodRatio * lag, lag + 2.0);
  const double tHi = kMaxPeriodRatio * lag;
  const auto jLo = static_cast<long long>(std::floor(toBin / tHi));
  const auto jHi = static_cast<long long>(std::ceil(toBin / tLo));
  double bestSum = -1.0;
  long long bestBin = 0;
  for (long long j = std::max(1LL, jLo); j <= jHi; ++j) {
    double s = power[j] + power[size - j];
    for (int m = 2; m <= kHarmonics; ++m) s += powerNear(m * j) + powerNear(size - m * j);
    if (s > bestSum) {
      bestSum = s;
      bestBin = j;
    }
  }
  if (bestBin == 0) return 0.0;
  power = {};
  // Between the bins: the exact transform at the first two harmonics. What is
  // left (a fraction of a bin) refinePeriod takes out.
  constexpr int kFineHarmonics = 2;
  constexpr int kGoldenSteps = 16;
  double f = static_cast<double>(bestBin) / static_cast<double>(size);  // cycles per block
  const double half = 0.6 / static_cast<double>(blocks);
  const HarmonicPowerNear<kFineHarmonics> near(y, f, half);
  f = goldenMaximum(near, f - half, f + half, kGoldenSteps);
  return block / f;
}

// ---------------------------------------------------------------------------
// Correlation over pairs inside one symbol and across symbol edges.

struct Frame {
  double period = 0;           // T, samples
  double phase = 0;            // start of a symbol (its guard) modulo T, samples of z
  std::vector<double> starts;  // symbol starts in z, samples, whole symbols only
};

// Symbol phase: the fold of the lag products over T holds a pulse of width
// T - lag that ends where a symbol starts.
//
// The fold of one stretch of samples: bin b of `bins` takes the lag products
// at t (samples modulo T, stepped one sample at a time) with t / T * bins in
// [b, b + 1).
class PhaseFold {
 public:
  PhaseFold(double period, std::size_t from)
      : period_(period),
        bins_(std::max(8, static_cast<int>(std::floor(period)))),
        scale_(bins_ / period),
        t_(std::fmod(static_cast<double>(from), period)),
        fold_(static_cast<std::size_t>(bins_), Complex(0.0, 0.0)) {}

  // Adds the lag products of z at samples [a, b) to each of the folds, all
  // of one period. Their state is copied into locals for the loop: a store
  // into a fold might otherwise alias t and the period, which the compiler
  // would then reload from memory at every sample.
  template <std::size_t K>
  static void addProducts(const std::array<PhaseFold*, K>& folds, const std::vector<Complex>& z, int lag,
                          std::size_t a, std::size_t b) {
    const double period = folds[0]->period_, scale = folds[0]->scale_;
    const int bins = folds[0]->bins_;
    std::array<double, K> t;
    std::array<Complex*, K> fold;
    for (std::size_t k = 0; k < K; ++k) {
      t[k] = folds[k]->t_;
      fold[k] = folds[k]->fold_.data();
    }
    const Complex* x = z.data();
    const auto l = static_cast<std::size_t>(lag);
    for (std::size_t n = a; n < b; ++n) {
      const Complex p = times(x[n], std::conj(x[n - l]));
      for (std::size_t k = 0; k < K; ++k) {
        fold[k][binOf(t[k], scale, period, bins)] += p;
        t[k] += 1.0;
        if (t[k] >= period) t[k] -= period;
      }
    }
    for (std::size_t k = 0; k < K; ++k) folds[k]->t_ = t[k];
  }

  // The start of the symbols (modulo T, samples): the end of the window of
  // width T - lag with the largest sum of the fold.
  double phase(int lag) const {
    const int bins = bins_;
    const int width = std::clamp(static_cast<int>(std::lround((period_ - lag) / period_ * bins)), 1, bins);
    Complex s(0.0, 0.0);
    for (int i = 0; i < width; ++i) s += fold_[i];
    double best = std::abs(s);
    int bestStart = 0;
    for (int j = 1; j < bins; ++j) {
      s += fold_[(j + width - 1) % bins] - fold_[j - 1];
      if (std::abs(s) > best) {
        best = std::abs(s);
        bestStart = j;
      }
    }
    return std::fmod((bestStart + width) * period_ / bins, period_);
  }

 private:
  // floor(t / T * bins), exactly as the division gives it. t * (bins / T)
  // differs from that by some ulps of a value below bins (< 1e-11 for any
  // period searched), so its floor is the same unless it lies within 1e-6 of
  // a whole number; only then is the division made.
  static int binOf(double t, double scale, double period, int bins) {
    const double q = t * scale;  // >= 0: truncation is the floor
    const int whole = static_cast<int>(q);
    const double fraction = q - whole;
    const int b = fraction > 1e-6 && fraction < 1.0 - 1e-6 ? whole : static_cast<int>(t / period * bins);
    return std::min(bins - 1, b);
  }

  double period_;
  int bins_;
  double scale_;
  double t_;
  std::vector<Complex> fold_;
};

double symbolPhase(const std::vector<Complex>& z, int lag, double period, std::size_t from = 0,
                   std::size_t to = SIZE_MAX) {
  from = std::max(from, static_cast<std::size_t>(lag));
  to = std::min(to, z.size());
  PhaseFold fold(period, from);
  if (from < to) PhaseFold::addProducts<1>({&fold}, z, lag, from, to);
  return fold.phase(lag);
}

// The period again from the drift of the symbol phase between segments of
// the recording: a period wrong by e samples moves the phase by e per symbol,
// a straight line over the recording that the whole-recording spectrum
// resolves only to a fraction of its bin.
//
// Each round folds the whole recording and, in the same pass, each segment on
// its own (each fold stepping its own t from its own start), so every lag
// product is made once per round.
double refinePeriod(const std::vector<Complex>& z, int lag, double period) {
  constexpr int kSegments = 8;
  constexpr int kRounds = 3;
  const std::size_t n = z.size();
  const auto from = static_cast<std::size_t>(lag);
  for (int round = 0; round < kRounds; ++round) {
    PhaseFold whole(period, from);
    double segmentPhase[kSegments];
    for (int j = 0; j < kSegments; ++j) {
      const std::size_t a = std::max(n * j / kSegments, from), b = std::min(n * (j + 1) / kSegments, n);
      PhaseFold segment(period, a);
      // Before `from` the whole fold has no products; the segments cover
      // [from, n) between them.
      if (a < b) PhaseFold::addProducts<2>({&whole, &segment}, z, lag, a, b);
      segmentPhase[j] = segment.phase(lag);
    }
    const double reference = whole.phase(lag);
    double st = 0.0, sd = 0.0, stt = 0.0, std_ = 0.0;
    for (int j = 0; j < kSegments; ++j) {
      const std::size_t a = n * j / kSegments, b = n * (j + 1) / kSegments;
      double d = segmentPhase[j] - reference;
      d -= period * std::round(d / period);                        // samples, within half a period
      const double t = 0.5 * static_cast<double>(a + b) / period;  // symbols
      st += t;
      sd += d;
      stt += t * t;
      std_ += t * d;
    }
    const double denominator = kSegments * stt - st * st;
    if (!(denominator > 0.0)) break;
    const double drift = (kSegments * std_ - st * sd) / denominator;  // samples per symbol
    if (std::abs(drift) > 0.01 * period) break;                       // not a drift: a wrong period
    period += drift;
  }
  return period;
}

Frame makeFrame(std::size_t n, double period, double phase) {
  Frame f;
  f.period = period;
  f.phase = phase;
  for (double st = phase; st + period <= static_cast<double>(n); st += period) f.starts.push_back(st);
  return f;
}

// Every k-th start, so that about `count` symbols spread over the recording.
std::vector<double> spread(const std::vector<double>& starts, int count) {
  if (static_cast<int>(starts.size()) <= count) return starts;
  std::vector<double> out;
  const double step = static_cast<double>(starts.size()) / count;
  for (int i = 0; i < count; ++i) out.push_back(starts[static_cast<std::size_t>(i * step)]);
  return out;
}

// Samples kept clear of the estimated symbol edges (their phase is known to
// about a sample).
double edgeMargin(double period) { return period >= 64.0 ? 1.0 : 0.5; }

// sum z[n] z*[n - lag] / sqrt(sum |z[n]|^2 sum |z[n - lag]|^2) over n in
// [start + from, start + to) of each symbol, at most maxPairs per symbol.
Complex correlation(const std::vector<Complex>& z, const std::vector<double>& starts, int lag, double from, double to,
                    long long maxPairs) {
  Complex c(0.0, 0.0);
  double e1 = 0.0, e2 = 0.0;
  const auto n = static_cast<long long>(z.size());
  for (double st : starts) {
    auto a = static_cast<long long>(std::ceil(st + from));
    auto b = static_cast<long long>(std::floor(st + to));
    if (b <= a) b = a + 1;  // a guard of a sample or two: its middle sample
    if (b - a > maxPairs) {
      const long long mid = (a + b) / 2;
      a = mid - maxPairs / 2;
      b = a + maxPairs;
    }
    a = std::max<long long>(a, lag);
    b = std::min(b, n);
    for (long long i = a; i < b; ++i) {
      c += times(z[i], std::conj(z[i - lag]));
      e1 += std::norm(z[i]);
      e2 += std::norm(z[i - lag]);
    }
  }
  return e1 > 0.0 && e2 > 0.0 ? c / std::sqrt(e1 * e2) : Complex(0.0, 0.0);
}

double coefficient(const std::vector<Complex>& z, const std::vector<double>& starts, int lag, double from, double to,
                   long long maxPairs) {
  return std::abs(correlation(z, starts, lag, from, to, maxPairs));
}

double insideCoefficient(const std::vector<Complex>& z, const Frame& f, const std::vector<double>& starts, int lag,
                         long long maxPairs) {
  const double m = edgeMargin(f.period);
  return coefficient(z, starts, lag, lag + m, f.period - m, maxPairs);
}

double acrossCoefficient(const std::vector<Complex>& z, const std::vector<double>& starts, double period, int lag,
                         long long maxPairs) {
  const double m = edgeMargin(period);
  return coefficient(z, starts, lag, m, lag - m, maxPairs);
}

struct Candidate {
  int lag = 0;  // samples, integer useful length
  Frame frame;
  double score = -1.0;
  double peak = 0;     // correlation inside a symbol at the lag
  double offPeak = 0;  // the same at kOffPeakLag times the lag
};

Candidate examine(const std::vector<Complex>& z, int acfLag, int minLag, int maxLag) {
  Candidate c;
  double period = symbolPeriod(z, acfLag);
  if (period <= 0.0) return c;
  period = refinePeriod(z, acfLag, period);
  Frame frame = makeFrame(z.size(), period, symbolPhase(z, acfLag, period));
  if (static_cast<int>(frame.starts.size()) < kMinSymbolCount) return c;
  const double m = edgeMargin(period);
  // Pairs inside one symbol correlate as |sum_k P_k e^{i w_k L}| / sum_k P_k,
  // which is 1 exactly at the useful length and below it elsewhere; the taper
  // of the plain ACF (fewer such pairs as L grows) is gone, so the maximum
  // does not slide towards shorter lags when there are few carriers.
  const long long cap = static_cast<long long>(std::ceil(period - acfLag)) + 8;
  const auto coarse = spread(frame.starts, kScanSymbols);
  const int lo = std::max(minLag, static_cast<int>(0.75 * acfLag));
  const int hi = std::min(maxLag, static_cast<int>(std::floor(period - 2.0 * m - 1.0)));
  if (hi < lo) return c;
  const int step = std::max(1, acfLag / 256);
  int best = lo;
  double bestValue = -1.0;
  for (int lag = lo; lag <= hi; lag += step) {
    const double v = insideCoefficient(z, frame, coarse, lag, cap);
    if (v > bestValue) {
      bestValue = v;
      best = lag;
    }
  }
  const auto fine = spread(frame.starts, kFineSymbols);
  bestValue = -1.0;
  const int center = best;
  for (int lag = std::max(lo, center - step); lag <= std::min(hi, center + step); ++lag) {
    const double v = insideCoefficient(z, frame, fine, lag, cap);
    if (v > bestValue) {
      bestValue = v;
      best = lag;
    }
  }
  c.lag = best;
  c.peak = bestValue;
  c.offPeak = insideCoefficient(z, frame, fine, static_cast<int>(kOffPeakLag * best), cap);
  c.frame = std::move(frame);
  c.score = bestValue - acrossCoefficient(z, fine, period, best, cap);
  return c;
}

// Bytes of working memory that candidates examined at once may hold between
// them, beyond the analytic signal: below what the analytic signal's own
// transform took before them.
constexpr long long kCandidateBudgetBytes = 32LL << 20;

// The most examine holds at once, bytes, for n samples of z: the blocks of
// lag products, their zero-padded transform with its plan, and its power.
// The whole number P >= 2 of symbol periods `fine` that make up `coarse`
// (within kFramePeriodTolerance), or 0.
int periodMultiple(double coarse, double fine) {
  if (!(fine > 0.0) || !(coarse >= 1.5 * fine)) return 0;
  const double p = std::round(coarse / fine);
  return std::abs(coarse - p * fine) <= kFramePeriodTolerance * coarse ? static_cast<int>(p) : 0;
}

// A pilot symbol every P symbols repeats, whole, at P symbol periods: lag
// products at about that lag show a structure of period P T. The symbols of
// period T explain that structure; the reverse never holds (a symbol of
// period P T has no guard that repeats every T). So when the winner's period
// is a whole multiple of a candidate's that stands on its own (a score of at
// least half the winner's), that candidate is the signal's symbol and wins.
void preferSymbolsToTheirFrame(std::vector<Candidate>& candidates) {
  if (candidates.empty()) return;
  const Candidate& top = candidates.front();
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    if (c.score >= std::max(kMinScore, kFrameRivalShare * top.score) && periodMultiple(top.frame.period, c.frame.period) > 0) {
      std::rotate(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(i),
                  candidates.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      return;
    }
  }
}

// Whether the symbols hold one carrier at a time, as FSK does whose bit is
// taken for the symbol and whose tones sit on the grid: the median over the
// symbols of the strongest carrier's share of the band's power. All carriers
// sound at once in OFDM, so that share is about 1 / K (a median of 0.47 for
// 16-QAM on three carriers, whose magnitudes vary most); an FSK symbol puts
// nearly all of it on one.
bool oneCarrierAtATime(const CarrierValues& cv, int first, int last) {
  if (cv.symbols <= 0) return false;
  std::vector<double> shares;
  shares.reserve(static_cast<std::size_t>(cv.symbols));
  for (int s = 0; s < cv.symbols; ++s) {
    double sum = 0.0, strongest = 0.0;
    for (int c = first; c <= last; ++c) {
      const double p = std::norm(cv.at(s, c));
      sum += p;
      strongest = std::max(strongest, p);
    }
    if (sum > 0.0) shares.push_back(strongest / sum);
  }
  if (shares.empty()) return false;
  const auto middle = shares.begin() + static_cast<std::ptrdiff_t>(shares.size() / 2);
  std::nth_element(shares.begin(), middle, shares.end());
  return *middle > kOneCarrierShare;
}

long long examineBytes(long long n, int lag) {
  const long long blocks = (n - lag) / std::max(1, lag / kLagBlocksPerCandidate);
  return std::max(0LL, blocks) * (16 + 2 * 16 + 2 * 16 + 2 * 8);
}

// Bytes shared by threads: a share waits until the budget holds it, unless
// no other share is held (one alone always runs, whatever its size).
class MemoryBudget {
 public:
  explicit MemoryBudget(long long bytes) : free_(bytes) {}

  class Share {
   public:
    Share(MemoryBudget& b, long long bytes) : budget_(b), bytes_(bytes) {
      std::unique_lock<std::mutex> lock(budget_.mutex_);
      budget_.changed_.wait(lock, [&] { return budget_.held_ == 0 || budget_.free_ >= bytes_; });
      budget_.free_ -= bytes_;
      ++budget_.held_;
    }
    ~Share() {
      {
        const std::lock_guard<std::mutex> lock(budget_.mutex_);
        budget_.free_ += bytes_;
        --budget_.held_;
      }
      budget_.changed_.notify_all();
    }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

   private:
    MemoryBudget& budget_;
    long long bytes_;
  };

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  long long free_;
  int held_ = 0;
};

// ---------------------------------------------------------------------------
// The grid: carrier powers and phases, occupancy, and the fine fit.

// Two windows of the useful length inside each symbol, `shift` samples apart:
// a carrier keeps its amplitude and turns by its frequency times the shift,
// whatever the data, so the cross products add up over the symbols.
struct GridMeasure {
  int kFirst = 0;              // grid index of power[0]
  std::vector<double> power;   // mean power per grid point
  std::vector<Complex> cross;  // sum over symbols of X2 X1*
  int shift = 0;               // samples from the first window to the second
  int used = 0;                // symbols measured
};

// The two layouts of the windows in the room the guard leaves: the whole room,
// or its first third skipped, since an echo fills the start of each symbol
// with the end of the one before.
enum class Layout { WholeGuard, EchoSkipped };

// The measures of several layouts at one grid in one pass over the symbols:
// the layouts' second windows end where the room does, so they are one window
// and are transformed once.
std::vector<GridMeasure> measureGrids(const std::vector<Complex>& z, const Frame& frame, double useful, double g,
                                      const std::vector<Layout>& layouts, int workers) {
  const std::size_t kinds = layouts.size();
  std::vector<GridMeasure> gms(kinds);
  const int width = static_cast<int>(std::lround(useful));
  const double m = edgeMargin(frame.period);
  const int room = std::max(0, static_cast<int>(std::floor(frame.period - width - 2.0 * m)));
  std::vector<int> skips(kinds);
  for (std::size_t l = 0; l < kinds; ++l) {
    skips[l] = layouts[l] == Layout::EchoSkipped ? room / 3 : 0;
    gms[l].shift = room - skips[l];
    // Grid points k with 0 < (k + g) spacing < fs / 2.
    gms[l].kFirst = g > 0.0 ? 0 : 1;
  }
  const int kFirst = g > 0.0 ? 0 : 1;
  const int count = static_cast<int>(std::ceil(useful / 2.0 - g));
  if (count <= kFirst || width < 2) return gms;
  const std::size_t points = static_cast<std::size_t>(count - kFirst);
  for (auto& gm : gms) {
    gm.power.assign(points, 0.0);
    gm.cross.assign(points, Complex(0.0, 0.0));
  }
  // Per symbol, the first sample of each layout's first window; -1: the
  // layout skips the symbol.
  std::vector<long long> firsts;
  std::size_t symbols = 0;
  for (double st : spread(frame.starts, kSpectrumSymbols)) {
    bool any = false;
    for (std::size_t l = 0; l < kinds; ++l) {
      const int shift = gms[l].shift;
      auto first = shift > 0 ? static_cast<long long>(std::ceil(st + m)) + skips[l]
                             : static_cast<long long>(std::lround(st + (frame.period - width) / 2.0));
      if (first < 0 || first + shift + width > static_cast<long long>(z.size())) first = -1;
      any = any || first >= 0;
      firsts.push_back(first);
    }
    if (any) {
      ++symbols;
    } else {
      firsts.resize(firsts.size() - kinds);
    }
  }
  // The transforms of the symbols run on the workers, a batch at a time so
  // that the terms waiting to be added stay few; the sums add them in the
  // symbols' order, as one thread would.
  constexpr std::size_t kBatch = 128;  // symbols
  std::vector<std::unique_ptr<GridTransform>> transforms(static_cast<std::size_t>(std::max(1, workers)));
  const std::size_t stride = kinds * points;  // terms of one symbol
  std::vector<double> powerTerms(std::min(kBatch, symbols) * stride);
  std::vector<Complex> crossTerms(powerTerms.size());
  for (std::size_t batch = 0; batch < symbols; batch += kBatch) {
    const std::size_t items = std::min(kBatch, symbols - batch);
    forEachOrdered(
        static_cast<long long>(items), workers,
        [&](long long j, int slot) {
          auto& transform = transforms[static_cast<std::size_t>(slot)];
          if (!transform) transform = std::make_unique<GridTransform>(width, count, useful, g);
          // The windows of this symbol, each transformed once.
          thread_local std::vector<long long> starts;
          thread_local std::vector<std::vector<Complex>> spectra;
          starts.clear();
          // Two windows a layout at most: no reallocation while x1 is held.
          if (spectra.size() < 2 * kinds) spectra.resize(2 * kinds);
          const auto spectrum = [&](long long start) -> const std::vector<Complex>& {
            for (std::size_t w = 0; w < starts.size(); ++w) {
              if (starts[w] == start) return spectra[w];
            }
            starts.push_back(start);
            transform->transform(z, start, spectra[starts.size() - 1]);
            return spectra[starts.size() - 1];
          };
          const std::size_t item = batch + static_cast<std::size_t>(j);
          for (std::size_t l = 0; l < kinds; ++l) {
            const long long first = firsts[item * kinds + l];
            if (first < 0) continue;
            const std::vector<Complex>& x1 = spectrum(first);
            const std::vector<Complex>& x2 = spectrum(first + gms[l].shift);
            double* power = &powerTerms[static_cast<std::size_t>(j) * stride + l * points];
            Complex* cross = &crossTerms[static_cast<std::size_t>(j) * stride + l * points];
            for (std::size_t i = 0; i < points; ++i) {
              const std::size_t k = i + static_cast<std::size_t>(kFirst);
              power[i] = 0.5 * (std::norm(x1[k]) + std::norm(x2[k]));
              cross[i] = times(x2[k], std::conj(x1[k]));
            }
          }
        },
        [&](long long j) {
          const std::size_t item = batch + static_cast<std::size_t>(j);
          for (std::size_t l = 0; l < kinds; ++l) {
            if (firsts[item * kinds + l] < 0) continue;
            GridMeasure& gm = gms[l];
            const double* power = &powerTerms[static_cast<std::size_t>(j) * stride + l * points];
            const Complex* cross = &crossTerms[static_cast<std::size_t>(j) * stride + l * points];
            for (std::size_t i = 0; i < points; ++i) {
              gm.power[i] += power[i];
              gm.cross[i] += cross[i];
            }
            ++gm.used;
          }
        });
  }
  for (auto& gm : gms) {
    if (gm.used > 0) {
      for (auto& p : gm.power) p /= gm.used;
    }
  }
  return gms;
}

GridMeasure measureGrid(const std::vector<Complex>& z, const Frame& frame, double useful, double g, Layout layout,
                        int workers) {
  return std::move(measureGrids(z, frame, useful, g, {layout}, workers).front());
}

struct Occupancy {
  int first = 0, last = -1;  // grid indices k
};

// dB under the strongest carrier: leakage of a slightly wrong grid, not a
// carrier; an echo's notch takes a carrier about 10 dB down.
constexpr double kBelowCarriersDb = 20.0;

Occupancy occupancy(const GridMeasure& gm) {
  if (gm.used == 0 || gm.power.empty()) return {};
  std::vector<double> db;
  for (double p : gm.power) db.push_back(10.0 * std::log10(p + 1e-300));
  // Two levels, noise and carriers: the split of the sorted levels with the
  // largest between-class variance (Otsu).
  std::vector<double> sorted = db;
  std::sort(sorted.begin(), sorted.end());
  const auto n = static_cast<int>(sorted.size());
  std::vector<double> prefix(static_cast<std::size_t>(n) + 1, 0.0);
  for (int i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + sorted[i];
  int split = 0;
  double bestVar = -1.0;
  for (int i = 1; i < n; ++i) {
    const double m0 = prefix[i] / i, m1 = (prefix[n] - prefix[i]) / (n - i);
    const double v = static_cast<double>(i) * (n - i) * (m1 - m0) * (m1 - m0);
    if (v > bestVar) {
      bestVar = v;
      split = i;
    }
  }
  double threshold = -1e300;  // one level: every grid point carries
  if (split > 0) {
    const double m0 = prefix[split] / split, m1 = (prefix[n] - prefix[split]) / (n - split);
    if (m1 - m0 >= kOccupancySplitDb) {
      const double floorDb = sorted[static_cast<std::size_t>(split / 2)];  // median of the noise
      // The noise averaged over `used` windows scatters by 1 / sqrt(used).
      const double factor = std::max(2.0, 1.0 + 6.0 / std::sqrt(static_cast<double>(gm.used)));
      threshold = std::max(floorDb + 10.0 * std::log10(factor), sorted.back() - kBelowCarriersDb);
    }
  }
  Occupancy o;
  for (int i = 0; i < n; ++i) {
    if (db[i] > threshold) {
      if (o.last < o.first) o.first = i + gm.kFirst;
      o.last = i + gm.kFirst;
    }
  }
  return o;
}

struct Grid {
  double useful = 0;  // samples
  double g = 0;       // carriers at (k + g) fs / useful
};

struct Fit {
  Grid grid;
  double error = 0;  // samples: standard error of the useful length the fit leaves; infinite when unknown
};

// The carriers' phase turns over the shift, arg(cross_k) = w_k shift with
// w_k = 2 pi (k + g) / N, fitted as a straight line in k: its slope gives N,
// its value the grid. The current grid predicts the turns; the fit corrects
// the residuals: their slope first from neighbouring carriers (so that no
// unwrapping is needed), then a straight line through the residuals left,
// weighted by carrier power (an echo's notch or a weak edge carrier has the
// noisier phase). The scatter about that line, over the shift, gives the
// standard error of N, by which two window layouts are compared.
Fit fitGrid(const GridMeasure& gm, const Occupancy& occ, Grid grid) {
  constexpr double kUnknown = 1e300;
  if (gm.shift < 1 || occ.last <= occ.first) return {grid, kUnknown};
  const double beta = kTwoPi / grid.useful;            // rad per sample per carrier
  const double alpha = kTwoPi * grid.g / grid.useful;  // rad per sample
  std::vector<Complex> r;
  for (int k = occ.first; k <= occ.last; ++k) {
    const Complex c = gm.cross[static_cast<std::size_t>(k - gm.kFirst)];
    r.push_back(c * std::polar(1.0, -(alpha + beta * k) * gm.shift));
  }
  Complex step(0.0, 0.0);
  for (std::size_t i = 0; i + 1 < r.size(); ++i) step += r[i + 1] * std::conj(r[i]);
  double slope = std::arg(step);  // rad per carrier
  const double middle = 0.5 * (occ.last - occ.first);
  Complex level(0.0, 0.0);
  for (std::size_t i = 0; i < r.size(); ++i) level += r[i] * std::polar(1.0, -slope * (i - middle));
  double intercept = std::arg(level);  // rad at the middle of the band
  // What is left is small: a weighted straight line through it.
  double sw = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
  std::vector<double> y(r.size()), w(r.size());
  for (std::size_t i = 0; i < r.size(); ++i) {
    const double x = static_cast<double>(i) - middle;
    y[i] = std::arg(r[i] * std::polar(1.0, -(intercept + slope * x)));
    w[i] = std::abs(r[i]);
    sw += w[i];
    sx += w[i] * x;
    sy += w[i] * y[i];
    sxx += w[i] * x * x;
    sxy += w[i] * x * y[i];
  }
  const double spread = sxx - sx * sx / sw;
  double error = kUnknown;
  if (sw > 0.0 && spread > 0.0) {
    const double b1 = (sxy - sx * sy / sw) / spread;
    const double b0 = (sy - b1 * sx) / sw;
    slope += b1;
    intercept += b0;
    if (r.size() > 2) {
      double ss = 0.0;
      for (std::size_t i = 0; i < r.size(); ++i) {
        const double e = y[i] - (b0 + b1 * (static_cast<double>(i) - middle));
        ss += w[i] * e * e;
      }
      // Weighted least squares with the weights taken as relative inverse
      // variances: var(slope) = (sum w e^2 / (n - 2)) / spread. Both sums
      // scale with the weights, so the error does not depend on the carriers'
      // power scale and two layouts compare by their scatter alone.
      const double slopeError = std::sqrt(ss / (r.size() - 2.0) / spread);
      // N = 2 pi shift / (slope per carrier): dN = N^2 dslope / (2 pi shift).
      error = grid.useful * grid.useful * slopeError / (kTwoPi * gm.shift);
    }
  }
  const double dBeta = slope / gm.shift;
  const double dAlpha = intercept / gm.shift - dBeta * (occ.first + middle);
  const double b = beta + dBeta, a = alpha + dAlpha;
  return {{kTwoPi / b, a / b}, error};
}

}  // namespace

long long estimateSampleLimit(double samplingFrequency) {
  if (!(samplingFrequency > 0.0)) return 0;
  // In double first: a rate field of any size gives no overflow.
  const double seconds = kEstimateMaxSeconds * samplingFrequency;
  return seconds >= static_cast<double>(kEstimateMaxSamples) ? kEstimateMaxSamples : std::llround(seconds);
}

EstimateOutcome estimateOfdm(std::span<const double> samples, double samplingFrequency, int workers, bool bandLimit,
                             bool wholeSymbolFit) {
  EstimateOutcome out;
  if (workers <= 0) workers = workerCount();
  const double fs = samplingFrequency;
  if (!(fs > 0.0)) {
    out.reason = "no sampling frequency";
    return out;
  }
  const auto limit = std::min<long long>(static_cast<long long>(samples.size()), estimateSampleLimit(fs));
  const std::span<const double> x = samples.first(static_cast<std::size_t>(std::max(0LL, limit)));

  // 1. Active span.
  const long long block = std::max(1LL, std::llround(kActivityBlockMs * 1e-3 * fs));
  const std::vector<double> energies = blockEnergies(x, block);
  const double reference = quantile(energies, kActivityReferenceQuantile);
  if (!(reference > 0.0)) {
    out.reason = "no sustained signal: the recording is mostly silent";
    return out;
  }
  Span span{-1, -1};
  for (std::size_t b = 0; b < energies.size(); ++b) {
    if (energies[b] > kActivityFraction * reference) {
      if (span.begin < 0) span.begin = static_cast<long long>(b) * block;
      span.end = static_cast<long long>(b + 1) * block;
    }
  }
  if (span.end == static_cast<long long>(energies.size()) * block) span.end = static_cast<long long>(x.size());
  const long long length = span.end - span.begin;
  int minLag = static_cast<int>(std::floor(kEstimateMinUsefulMs * 1e-3 * fs));
  int maxLag = static_cast<int>(std::ceil(kEstimateMaxUsefulMs * 1e-3 * fs));
  if (length < kMinSignalSeconds * fs || length < 2LL * kMinSymbolCount * minLag) {
    out.reason = "too short: less than a quarter of a second of signal";
    return out;
  }
  const std::span<const double> active =
      x.subspan(static_cast<std::size_t>(span.begin), static_cast<std::size_t>(length));
  // The two long transforms cost more to plan (their twiddle factors) than
  // to run. With a second thread, it plans them while this one checks the
  // span and then runs the first; planning is deterministic, so the
  // transforms are the ones this thread would have planned.
  const int lagLimit = static_cast<int>(std::min<long long>(maxLag, length / (2 * kMinSymbolCount)));
  const auto analyticPoints = analyticSize(static_cast<std::size_t>(length));
  const auto acfPoints = acfSize(static_cast<std::size_t>(length), lagLimit);
  std::promise<std::unique_ptr<ComplexFft>> analyticPlanned, acfPlanned;
  std::future<std::unique_ptr<ComplexFft>> analyticFft = analyticPlanned.get_future(), acfFft = acfPlanned.get_future();
  const auto plan = [](std::promise<std::unique_ptr<ComplexFft>>& p, std::size_t points) {
    try {
      // Not cleared: its pages are not touched before the transform fills
      // them, so the second buffer takes no memory while the first works.
      auto fft = std::make_unique<ComplexFft>(points, false);
      fft->plan();
      p.set_value(std::move(fft));
    } catch (...) {
      p.set_exception(std::current_exception());
    }
  };
  // The ACF's transform is of the full rate only when the band does not
  // allow a lower one; the planner waits to be told after the analytic
  // signal's forward transform, and is told no on any way out before that.
  std::promise<bool> fullRateAcf;
  std::future<bool> fullRateAcfWanted = fullRateAcf.get_future();
  bool acfTold = false;
  std::thread planner;
  if (workers > 1 && maxLag > minLag + 2 && lagLimit > minLag + 2) {
    planner = std::thread([&] {
      plan(analyticPlanned, analyticPoints);
      if (fullRateAcfWanted.get()) plan(acfPlanned, acfPoints);
    });
  }
  const auto tellPlanner = [&](bool wanted) {
    if (planner.joinable() && !acfTold) fullRateAcf.set_value(wanted);
    acfTold = true;
  };
  // Joined on every way out.
  struct Joiner {
    std::thread& t;
    std::function<void()> release;
    ~Joiner() {
      if (t.joinable()) {
        release();
        t.join();
      }
    }
  } joiner{planner, [&] { tellPlanner(false); }};
  const auto planned = [&](std::future<std::unique_ptr<ComplexFft>>& f, std::promise<std::unique_ptr<ComplexFft>>& p,
                           std::size_t points) {
    if (!planner.joinable()) plan(p, points);
    return f.get();
  };
  {
    const double mean = std::accumulate(active.begin(), active.end(), 0.0) / static_cast<double>(length);
    const auto top = std::max<std::size_t>(1, static_cast<std::size_t>(kImpulsiveTopShare * length));
    // The loudest samples hold at most top times the largest energy; when
    // that is well short of the share (a signal of any usual crest factor),
    // they need not be sorted out.
    double total = 0.0, largest = 0.0;
    for (const double v : active) {
      const double e = (v - mean) * (v - mean);
      total += e;
      largest = std::max(largest, e);
    }
    double loud = 0.0;
    if (!(static_cast<double>(top) * largest < 0.99 * kImpulsiveEnergyShare * total)) {
      std::vector<double> energy(active.size());
      for (std::size_t i = 0; i < active.size(); ++i) energy[i] = (active[i] - mean) * (active[i] - mean);
      std::nth_element(energy.begin(), energy.begin() + static_cast<std::ptrdiff_t>(top), energy.end(),
                       std::greater<>());
      loud = std::accumulate(energy.begin(), energy.begin() + static_cast<std::ptrdiff_t>(top), 0.0);
    }
    if (!(total > 0.0) || loud > kImpulsiveEnergyShare * total) {
      out.reason = "no sustained signal: the energy sits in a few clicks";
      return out;
    }
  }
  maxLag = std::min<long long>(maxLag, length / (2 * kMinSymbolCount));
  if (maxLag <= minLag + 2) {
    out.reason = "too short for the useful lengths searched";
    return out;
  }

  // 2., 3. Analytic signal and ACF maxima.
  Analytic analytic = analyticSignal(active, *planned(analyticFft, analyticPlanned, analyticPoints), fs, bandLimit);
  const std::vector<Complex> z = std::move(analytic.z);
  const BandLimit band = analytic.band;
  tellPlanner(band.factor == 1);
  // The searches for the useful length and the symbol period (the ACF and
  // the candidates) run on the narrow band at the lower rate, in its
  // samples, where it is given; the winner is taken back to the full rate,
  // where its symbol phase, the grid and the symbol values are measured.
  const std::vector<Complex>& zs = band.factor > 1 ? analytic.narrow : z;
  const double rate = fs / band.factor;  // Hz
  std::vector<double> acf;
  if (band.factor == 1) {
    acf = normalisedAcf(zs, maxLag, *planned(acfFft, acfPlanned, acfPoints));
  } else {
    minLag = static_cast<int>(std::floor(kEstimateMinUsefulMs * 1e-3 * rate));
    maxLag = static_cast<int>(std::min<long long>(static_cast<long long>(std::ceil(kEstimateMaxUsefulMs * 1e-3 * rate)),
                                                  static_cast<long long>(zs.size()) / (2 * kMinSymbolCount)));
    if (maxLag <= minLag + 2) {
      out.reason = "too short for the useful lengths searched";
      return out;
    }
    ComplexFft fft(acfSize(zs.size(), maxLag), false);
    acf = normalisedAcf(zs, maxLag, fft);
  }
  std::vector<int> peaks;
  for (int lag = minLag + 1; lag < maxLag; ++lag) {
    if (acf[lag] >= acf[lag - 1] && acf[lag] > acf[lag + 1]) peaks.push_back(lag);
  }
  std::sort(peaks.begin(), peaks.end(), [&](int a, int b) { return acf[a] > acf[b]; });
  std::vector<int> chosen;
  for (int p : peaks) {
    const bool near =
        std::any_of(chosen.begin(), chosen.end(), [&](int q) { return std::abs(p - q) < kCandidateSeparation * q; });
    if (!near) chosen.push_back(p);
    if (static_cast<int>(chosen.size()) == kCandidateCount) break;
  }

  // 4. Candidates scored; the winner and the best one at another length.
  // Each candidate depends on its lag alone: they are examined on the
  // workers, and their order is the loop's. The short lags of a long
  // recording hold tens of megabytes each, so the candidates under way share
  // a budget.
  std::vector<Candidate> candidates(chosen.size());
  MemoryBudget budget(kCandidateBudgetBytes);
  forEachOrdered(
      static_cast<long long>(chosen.size()), workers,
      [&](long long i, int) {
        const int lag = chosen[static_cast<std::size_t>(i)];
        const MemoryBudget::Share share(budget, examineBytes(static_cast<long long>(zs.size()), lag));
        candidates[static_cast<std::size_t>(i)] = examine(zs, lag, minLag, maxLag);
      },
      [](long long) {});
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  if (candidates.empty() || candidates.front().score < kMinScore) {
    out.reason = "no cyclic prefix: lag products show no symbol structure";
    return out;
  }
  preferSymbolsToTheirFrame(candidates);
  const Candidate& winner = candidates.front();
  if (winner.offPeak > kMaxOffPeakShare * winner.peak) {
    out.reason = "one tone at a time (a tone or FSK): the correlation inside a symbol does not depend on the lag";
    return out;
  }

  // 5., 6. The symbol phase again at the winning lag; the grid from the phase
  // of the lag products there; then occupancy and the fine fit in turn.
  // At the full rate: the winner's lag (to a sample; the fit below takes it
  // to a fraction) and period, D times those at the lower rate.
  const int winnerLag = band.factor == 1 ? winner.lag : static_cast<int>(std::lround(winner.lag * band.factor));
  const double period = winner.frame.period * band.factor;
  // When the fit wants a length further from the winning lag than it may
  // move, the lag was off (a lag product's peak pulled aside by an echo or
  // a filter): the symbol phase and the fit are made once more at the
  // length the fit wanted, and kept if the fit stays there.
  int lag = winnerLag;
  Frame frame;
  Grid grid;
  Occupancy occ;
  GridMeasure gm;
  double fitError = 1e300;  // samples: the standard error of the useful length the last fit left
  bool blocked = false;     // the last fit wanted to move too far
  for (int attempt = 0; attempt < 2; ++attempt) {
    frame = makeFrame(z.size(), period, symbolPhase(z, lag, period));
    const auto fine = spread(frame.starts, kFineSymbols);
    const double m = edgeMargin(period);
    const Complex lagged = correlation(z, fine, lag, lag + m, period - m, period);
    grid = Grid{static_cast<double>(lag), std::arg(lagged) / kTwoPi};
    occ = Occupancy{};
    fitError = 1e300;
    blocked = false;
    double wanted = 0.0;
    Occupancy previous;  // the band of the iteration before
    for (int it = 0; it < kGridIterations; ++it) {
      const double whole = std::floor(grid.g);
      grid.g -= whole;
      occ.first += static_cast<int>(whole);
      occ.last += static_cast<int>(whole);
      previous.first += static_cast<int>(whole);
      previous.last += static_cast<int>(whole);
      const bool last = it + 1 == kGridIterations;
      std::vector<GridMeasure> layouts =
          last ? std::vector<GridMeasure>{measureGrid(z, frame, grid.useful, grid.g, Layout::EchoSkipped, workers)}
               : measureGrids(z, frame, grid.useful, grid.g, {Layout::EchoSkipped, Layout::WholeGuard}, workers);
      gm = std::move(layouts[0]);
      occ = occupancy(gm);
      if (last) break;
      // The whole guard turns the carriers further, which makes the fit finer,
      // unless an echo reaches into it; the layout whose fit leaves the
      // smaller error of the useful length wins.
      Fit fit = fitGrid(gm, occ, grid);
      const Fit wide = fitGrid(layouts[1], occ, grid);
      if (wide.error < fit.error) fit = wide;
      const Grid next = fit.grid;
      if (!(std::abs(next.useful - lag) <= kMaxFitMove * lag + 2.0)) {  // lost: keep the last
        blocked = true;
        wanted = next.useful;
        break;
      }
      if (!(next.useful < period - 1.0)) break;  // no room for a guard: lost as well
      // Settled: the fit moved the useful length by a small share of its own
      // standard error, and the offset by no more than a change of the length
      // that size moves the band's middle carrier (k + g carriers shift by
      // (k + g) dN / N when N moves by dN), on a band the measure left as it
      // was. Measuring again would move the grid by less still, within the
      // noise, so the measure and the band at the grid just left stand for
      // the last ones.
      const double pivot = 0.5 * (occ.first + occ.last) + grid.g;  // carriers
      const bool settled = it > 0 && fit.error < 1e299 && occ.first == previous.first &&
                           occ.last == previous.last &&
                           std::abs(next.useful - grid.useful) <= kSettledShare * fit.error &&
                           std::abs(next.g - grid.g) <= kSettledShare * fit.error * pivot / grid.useful;
      previous = occ;
      grid = next;
      fitError = fit.error;
      if (settled) break;
    }
    if (!blocked || attempt > 0 || !(wanted < period - 1.0)) break;
    lag = static_cast<int>(std::lround(wanted));
  }
  // The useful length and the offset again, from whole symbols: a lever arm
  // of the symbol's length where the fit above has the guard's. The carriers
  // beside the band join the fit, so that an edge pilot or a shoulder is
  // modelled rather than left as a disturbance.
  // The guard fit of many carriers already pins the length to a fraction of
  // a sample, and that fit costs as much as the rest of the estimate: it is
  // made where the guard fit leaves the length uncertain, or where few
  // carriers make its bias (an edge's disturbance, differently per carrier)
  // a sizeable part of a sample.
  const bool refine = wholeSymbolFit && (fitError > kRefineAbove || occ.last - occ.first + 1 <= kRefineFewCarriers);
  // The two fits far apart, beyond their errors: the symbols do not hold
  // one steady grid at this length, and the estimate is in doubt.
  bool doubtful = blocked;
  if (refine) {
    const int kLo = std::max(occ.first - 1, grid.g > 0.0 ? 0 : 1);
    const int kHi = std::min(occ.last + 1, static_cast<int>(std::ceil(grid.useful / 2.0 - grid.g)) - 1);
    const double level = std::accumulate(active.begin(), active.end(), 0.0) / static_cast<double>(length);
    // The fit's precision grows with the samples it sees, not the symbols:
    // short symbols (a few tens of samples, whose span leaves few samples
    // beyond the carriers' unknowns) are fitted in larger numbers, within a
    // budget of samples that bounds the cost.
    const int fitCount = std::max(kFitSymbols, static_cast<int>(kFitSamples / period));
    const SymbolFit sf =
        fitSymbols(active, level, frame.starts, period, grid.useful, grid.g, kLo, kHi, fitCount, workers);
    // Two fits that agree within their errors are two measures of one
    // length: weighed by their inverse variances, the pair is finer than
    // either. Apart beyond their errors, one of them is biased; the guard
    // fit's error counts its noise, not its bias, and the fit of whole
    // symbols is taken where its own error is clearly the smaller, however
    // far within kMaxRefineMove it moves. Beyond that share the two are
    // still one length where the guard fit's own error allows the move (a
    // short guard behind a filter leaves it some samples uncertain).
    const double va = fitError * fitError, vb = sf.error * sf.error;  // samples^2; va infinite: no guard fit
    const double apart = std::abs(sf.useful - grid.useful);
    const bool agree = apart <= kDisagreement * std::sqrt(va + vb);
    if (sf.made && (apart <= kMaxRefineMove * grid.useful || (agree && std::isfinite(va)))) {
      const double w = agree ? (va + vb > 0.0 ? 1.0 / (1.0 + vb / va) : 0.5)
                             : sf.error < kRefineErrorShare * fitError ? 1.0 : 0.0;
      grid.useful += w * (sf.useful - grid.useful);
      grid.g += w * (sf.g - grid.g);
    } else if (sf.made && !agree &&
               (apart > kCandidateSeparation * grid.useful || !(period >= kMinPeriodRatio * sf.useful))) {
      // In doubt where the fits name two lengths (as far apart as two
      // candidates), or where the whole symbols want a length whose guard
      // is shorter than any searched: the symbols do not hold this
      // candidate. Closer, and with room for a guard, they differ in
      // precision only; the guard fit stands, and the confidence with it.
      doubtful = true;
    }
  }
  // A guard shorter than the search allows (a sample or two) is what a fit
  // on a lag product without a cyclic prefix behind it drifts to: the fit
  // took the length up to the period.
  if (!(period >= std::max(kMinPeriodRatio * grid.useful, grid.useful + 2.0))) {
    out.reason = "no cyclic prefix: the guard the fit leaves is shorter than any searched";
    return out;
  }
  // The fit leaves the offset in [0, 1); beyond 0.75 the carriers sit nearer
  // the next whole multiples of the spacing, and each is the next k.
  int wrapped = 0;  // carriers the reported k counts beyond the measure's k
  if (grid.g > kHighestGridOffset) {
    grid.g -= 1.0;
    ++occ.first;
    ++occ.last;
    wrapped = 1;
  }
  // The first whole symbol that carries signal: the active span may begin a
  // little before the signal does.
  double mean = 0.0;
  for (const auto& v : z) mean += std::norm(v);
  mean /= static_cast<double>(z.size());
  double first = frame.phase;
  if (first - period > -2.0) first = std::max(0.0, first - period);  // the phase is known to about a sample
  while (first + 2.0 * period <= static_cast<double>(z.size())) {
    double e = 0.0;
    const auto a = static_cast<long long>(std::ceil(first)), b = static_cast<long long>(std::floor(first + period));
    for (long long i = a; i < b; ++i) e += std::norm(z[i]);
    if (e / static_cast<double>(std::max(1LL, b - a)) > 0.25 * mean) break;
    first += period;
  }


  BlindEstimate e;
  // 7. The symbol values: frame, band, pilots and modulation. The guard
  // correlation of each grid point gives the share of its power that is
  // signal (noise does not repeat across the guard).
  const CarrierValues cv = carrierValues(z, first, period, grid.useful, grid.g, kValueSymbols, workers);
  if (cv.symbols >= kMinValueSymbols && cv.carriers > 0) {
    // The measure was made at the grid before its refinement, which may
    // count one grid point more or less below half the sampling frequency:
    // its points are matched by k, and a point it lacks holds no signal.
    std::vector<double> share(static_cast<std::size_t>(cv.carriers), 1.0);
    if (gm.shift > 0 && gm.used > 0) {
      for (std::size_t i = 0; i < share.size(); ++i) {
        const long long j = cv.kFirst + static_cast<long long>(i) - wrapped - gm.kFirst;
        const bool inside = j >= 0 && j < static_cast<long long>(gm.power.size());
        const double p = inside ? gm.power[static_cast<std::size_t>(j)] : 0.0;
        share[i] = p > 0.0 ? std::min(1.0, std::abs(gm.cross[static_cast<std::size_t>(j)]) / gm.used / p) : 0.0;
      }
    }
    const ColumnRange rough = levelBand(carrierLevels(cv, std::nullopt));
    const std::optional<PilotFrame> pilots = findPilotFrame(cv, rough.first, rough.last);
    const Levels levels = carrierLevels(cv, pilots);
    const Band band = decideBand(cv, levels, pilots, share);
    if (band.data.last >= band.data.first) {
      occ.first = cv.kFirst + band.data.first;
      occ.last = cv.kFirst + band.data.last;
      e.symbolsMeasured = cv.symbols;
      if (pilots) {
        e.pilotSymbolEvery = pilots->every;
        e.pilotSymbolOffset = pilots->offset;
      }
      std::vector<CarrierJudgement> data;
      for (int i = 0; i < cv.carriers; ++i) {
        const bool pilot = std::binary_search(band.pilots.begin(), band.pilots.end(), i);
        const bool inBand = i >= band.data.first && i <= band.data.last;
        if (!pilot && !inBand) continue;
        const CarrierJudgement& jd = band.judgements[static_cast<std::size_t>(i)];
        e.carriers.push_back({cv.kFirst + i, levels.meanDb[static_cast<std::size_t>(i)] - levels.plateauDb,
                              std::string(carrierClassName(jd.modulation)), jd.spread, pilot});
        if (pilot) {
          e.pilotCarriers.push_back(cv.kFirst + i);
        } else {
          data.push_back(jd);
        }
      }
      const BandModulation bm = judgeBand(data, pilots.has_value());
      e.modulation = std::string(carrierClassName(bm.modulation));
      e.modulationConfidence = bm.confidence;
    }
  }
  if (cv.symbols >= kMinValueSymbols) {
    const int a = std::max(0, occ.first - cv.kFirst), b = std::min(cv.carriers - 1, occ.last - cv.kFirst);
    if (b > a && oneCarrierAtATime(cv, a, b)) {
      out.reason = "one tone at a time (FSK): each symbol's power lies on one carrier of the grid";
      return out;
    }
  }
  const int carriers = occ.last - occ.first + 1 - static_cast<int>(std::count_if(
      e.pilotCarriers.begin(), e.pilotCarriers.end(), [&](int k) { return k >= occ.first && k <= occ.last; }));
  if (carriers < kMinCarriers) {
    out.reason = "fewer than three carriers on the grid: a tone or FSK, not OFDM";
    return out;
  }

  e.usefulLength = grid.useful;
  e.symbolLength = period;
  e.guardLength = period - grid.useful;
  e.spacing = fs / grid.useful;
  e.symbolRate = fs / period;
  e.gridOffset = grid.g;
  e.firstCarrier = occ.first;
  e.lastCarrier = occ.last;
  e.firstSymbolStart = static_cast<double>(span.begin) + first;
  e.samplesUsed = length;
  e.decimation = band.factor;
  e.score = winner.score;
  // The runner-up: the best candidate at another length, unless it is the
  // pilot symbols' repetition the frame found, which the winner explains.
  double runnerUp = 0.0;
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    if (std::abs(c.lag - winner.lag) <= kCandidateSeparation * winner.lag) continue;
    if (e.pilotSymbolEvery && periodMultiple(c.frame.period, winner.frame.period) == *e.pilotSymbolEvery) continue;
    runnerUp = std::max(runnerUp, c.score);
  }
  e.confidence = std::clamp(1.0 - runnerUp / winner.score, 0.0, 1.0) * (doubtful ? kDoubtfulShare : 1.0);
  out.estimate = e;
  return out;
}

}  // namespace ofdm
