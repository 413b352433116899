// The arithmetic of the sinc resampler: the accepted frequencies, the choice
// of segment values, the interpolation sums and the repetition that fills
// the new recording. No console, no files.
#include "subcarrier/sampling_change_kernel.h"

#include <atomic>
#include <cmath>

#include "core/number_format.h"

namespace ofdm {

namespace {

constexpr Ext kPi = 3.141592653589793L;
constexpr int kFirstIteration = 1;   // "-st"
constexpr int kSecondIteration = 2;  // "-d"

// Sample j (1-based) when it exists, else nothing to add.
bool inRecording(long long j) { return j >= 1 && j <= kSampleCount; }

constexpr Ext kUnit = 0x1p-64L;                                // u, the unit roundoff of Ext
constexpr Ext kSplitter = 4294967297.0L;                       // 2^32 + 1: halves of a 64-bit significand
constexpr Ext kPiHi = 3.14159265358979323846264338327950288L;  // pi rounded to Ext
constexpr Ext kPiLo = -5.01655761266833202355732708e-20L;      // pi - kPiHi
// kPi carries 16 digits of pi, so kPi m drifts from the multiple pi m by
// m kPiDrift; the sine of kPi t is the sine of pi (t - m) only up to it.
constexpr Ext kPiDrift = (kPiHi - kPi) + kPiLo;

struct Split {
  Ext hi;
  Ext lo;
};

constexpr Split split(Ext v) {
  const Ext c = kSplitter * v;
  const Ext hi = c - (c - v);
  return {hi, v - hi};
}

constexpr Split kPiSplit = split(kPi);

// kPi t - fl(kPi t), exactly (Dekker's product).
Ext piProductError(Ext t, Ext product) {
  const Split ts = split(t);
  return ((kPiSplit.hi * ts.hi - product) + kPiSplit.hi * ts.lo + kPiSplit.lo * ts.hi) + kPiSplit.lo * ts.lo;
}

std::atomic<int> boundScaleLog2{0};

}  // namespace

namespace sampling_change_detail {

void setBoundScaleLog2ForTesting(int log2Scale) { boundScaleLog2.store(log2Scale); }

}  // namespace sampling_change_detail

namespace {

// Where a term's sine comes from: t = m + g exactly, g the fraction of the
// sample (f = x - k, or -f in the sums beyond x), so
//   kPi t = kPi g + pi m - m kPiDrift  and
//   sin(fl(kPi t)) = (-1)^m sin(fl(kPi g) + eta),
//   eta = (kPi g - fl(kPi g)) - m kPiDrift - (kPi t - fl(kPi t)),
// which is (-1)^m (sin G + cos G eta) up to eta^2 / 2 (|eta| < 5e-12).
struct Fraction {
  Ext g;       // f or -f
  Ext sine;    // sin(fl(kPi g))
  Ext cosine;  // cos(fl(kPi g))
  Ext error;   // kPi g - fl(kPi g)
};

Fraction fractionOf(Ext g) {
  const Ext product = kPi * g;
  return {g, std::sin(product), std::cos(product), piProductError(g, product)};
}

}  // namespace

std::optional<int> acceptedSamplingFrequency(std::optional<Real> typed) {
  if (!typed) return std::nullopt;
  const Real v = *typed;
  if (v != std::trunc(v)) return std::nullopt;  // also refuses NaN
  if (v < kLowestSamplingFrequency || v > kHighestSamplingFrequency) return std::nullopt;
  return static_cast<int>(v);
}

std::string_view iterationSuffix(int samplingIteration) {
  if (samplingIteration == kFirstIteration) return "-st";
  if (samplingIteration == kSecondIteration) return "-d";
  return "-th";
}

ResamplingSegments resamplingSegments(int initialBaudLength, int initialFirstBaudEdge, int initialAcfLag,
                                      int baudLength, int firstBaudEdge, int acfLag) {
  ResamplingSegments seg;
  if (initialBaudLength > 0) {
    seg = {initialFirstBaudEdge, initialBaudLength, initialAcfLag};
  } else {
    // No reliable decision yet in this run: the symbols the operator is
    // looking at are the best segment values there are.
    seg = {firstBaudEdge, baudLength, acfLag};
  }
  if (seg.firstSample == 0) seg.firstSample = 1;
  return seg;
}

Ext sinc(Ext t) {
  if (t == 0) return 1;
  const Ext a = kPi * t;
  return std::sin(a) / a;
}

Ext interpolatedSample(std::span<const Real, kSampleCount> samples, Ext x, long long k, long long segmentStart,
                       long long segmentEnd, int period) {
  auto at = [&samples](long long j) { return static_cast<Ext>(samples[static_cast<std::size_t>(j - 1)]); };
  const long long s = segmentStart;
  const long long e = segmentEnd;
  Ext a = 0;
  for (long long j = s; j <= k; ++j) {
    if (inRecording(j)) a += at(j) * sinc(x - static_cast<Ext>(j));
  }
  for (long long j = s; j <= s + period - 1; ++j) {
    if (j <= kLastContinuedSample && inRecording(j)) a += at(j) * sinc(x - static_cast<Ext>(j) + period);
  }
  for (long long j = e; j >= k + 1; --j) {
    if (inRecording(j)) a += at(j) * sinc(static_cast<Ext>(j) - x);
  }
  for (long long j = e - period + 1; j <= e; ++j) {
    if (inRecording(j)) a += at(j) * sinc(static_cast<Ext>(j) - x + period);
  }
  return a;
}

// The literal sums' terms, in their order, each with the sine of its own
// argument rebuilt from the two sines of the fraction (see Fraction). A term
// whose t = x - j is not exact in Ext (far from x at small x) gets its own.
//
// The bound on |value - literal value|, u = 2^-64, w = samples[j] / fl(kPi t),
// s the rebuilt sine, term = w s: sinl is within 2 ulp (4u relative) of the
// sine of its argument, in the fraction and in the literal sinc alike; eta
// and cos G eta round three times (3u |eta|), the addition once (u |s|),
// and eta^2 / 2 < 2.5e-23 |sin G| is below u |s|. So |s - sin(fl(kPi t))|
// <= u (10 |s| + 4 |eta|). The division and the product round once in each
// of the two (4u |term|). A term thus differs by at most u (14 |term| +
// 4 |w eta|), taken as u (16 |term| + 8 |w eta|). The loop's running sum
// rounds by at most u |partial| at each addition. The fast sum is
// compensated (Neumaier): the rounding of every addition is gathered and
// added back at the end, so it is within 2u |value| (and terms of order
// n^2 u^2 sum |term|, far below 1e-6 u sum |partial|) of the exact sum of
// its terms; its own running sum, whose partials are counted, follows the
// loop's to within those term differences (1.01 covers them). With a
// safety factor 2:
//   bound = 2u (16 sum |term| + 8 sum |w eta| + 1.01 sum |partial|
//               + 2 |value|).
// Exact-zero arguments give samples[j] in both.
FastSample interpolatedSampleWithBound(std::span<const Real, kSampleCount> samples, Ext x, long long k,
                                       long long segmentStart, long long segmentEnd, int period) {
  auto at = [&samples](long long j) { return static_cast<Ext>(samples[static_cast<std::size_t>(j - 1)]); };
  const long long s = segmentStart;
  const long long e = segmentEnd;
  const Fraction below = fractionOf(x - static_cast<Ext>(k));               // sums up to x: t = m + f
  const Fraction above{-below.g, -below.sine, below.cosine, -below.error};  // beyond x: t = m - f
  Ext a = 0;                                                                // the running sum, as the loop forms it
  Ext compensation = 0;                                                     // the roundings of its additions
  Ext terms = 0;                                                            // sum |term|
  Ext drifts = 0;                                                           // sum |w eta|
  Ext partials = 0;                                                         // sum |partial sum|
  auto accumulate = [&](Ext term) {
    const Ext sum = a + term;
    compensation += std::fabs(a) >= std::fabs(term) ? (a - sum) + term : (term - sum) + a;
    a = sum;
  };
  auto add = [&](long long j, Ext t, long long m, const Fraction& usual) {
    if (t == 0) {
      accumulate(at(j));
    } else {
      const Ext arg = kPi * t;
      const Ext argError = piProductError(t, arg);
      const Ext whole = static_cast<Ext>(m);
      const Ext g = t - whole;
      const Fraction own = g == usual.g ? usual : fractionOf(g);
      const Ext eta = (own.error - whole * kPiDrift) - argError;
      Ext sine = own.sine + own.cosine * eta;
      if ((m & 1) != 0) sine = -sine;
      const Ext w = at(j) / arg;
      const Ext term = w * sine;
      terms += std::fabs(term);
      drifts += std::fabs(w * eta);
      accumulate(term);
    }
    partials += std::fabs(a);
  };
  for (long long j = s; j <= k; ++j) {
    if (inRecording(j)) add(j, x - static_cast<Ext>(j), k - j, below);
  }
  for (long long j = s; j <= s + period - 1; ++j) {
    if (j <= kLastContinuedSample && inRecording(j)) add(j, x - static_cast<Ext>(j) + period, k - j + period, below);
  }
  for (long long j = e; j >= k + 1; --j) {
    if (inRecording(j)) add(j, static_cast<Ext>(j) - x, j - k, above);
  }
  for (long long j = e - period + 1; j <= e; ++j) {
    if (inRecording(j)) add(j, static_cast<Ext>(j) - x + period, j - k + period, above);
  }
  constexpr Ext kSafety = 2;
  const Ext value = a + compensation;
  const Ext bound = kSafety * kUnit * (16 * terms + 8 * drifts + 1.01L * partials + 2 * std::fabs(value));
  return {value, std::ldexp(bound, boundScaleLog2.load(std::memory_order_relaxed))};
}

Ext resampledSample(std::span<const Real, kSampleCount> samples, Ext x, long long k, long long segmentStart,
                    long long segmentEnd, int period) {
  const FastSample fast = interpolatedSampleWithBound(samples, x, k, segmentStart, segmentEnd, period);
  if (std::isfinite(fast.value) && std::isfinite(fast.bound) &&
      formatScientific23(fast.value - fast.bound) == formatScientific23(fast.value + fast.bound)) {
    return fast.value;
  }
  return interpolatedSample(samples, x, k, segmentStart, segmentEnd, period);
}

void fillByRepetition(std::span<const Real> newSamples, std::span<Real, kSampleCount> out) {
  const std::size_t m = newSamples.size();
  if (m == 0) {
    for (Real& v : out) v = 0;
    return;
  }
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = i < m ? newSamples[i] : out[i - m];
}

}  // namespace ofdm
