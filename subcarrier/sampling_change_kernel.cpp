// The arithmetic of the sinc resampler: the accepted frequencies, the choice
// of segment values, the interpolation sums and the repetition that fills
// the new recording. No console, no files.
#include "subcarrier/sampling_change_kernel.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/bound_scale.h"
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

}  // namespace

namespace {

// Where a term's sine comes from: t = m + g exactly, g the fraction of the
// sample (f = x - k, or -f in the sums beyond x), so
//   kPi t = kPi g + pi m - m kPiDrift  and
//   sin(fl(kPi t)) = (-1)^m sin(fl(kPi g) + eta),
//   eta = (kPi g - fl(kPi g)) - m kPiDrift - (kPi t - fl(kPi t)),
// which is (-1)^m (sin G + cos G eta) up to eta^2 / 2 (|eta| < 2e-11).
struct Fraction {
  Ext g;        // f or -f
  Ext product;  // G = fl(kPi g)
  Ext sine;     // sin G
  Ext cosine;   // cos G
  Ext error;    // kPi g - G
};

Fraction fractionOf(Ext g) {
  const Ext product = kPi * g;
  return {g, product, std::sin(product), std::cos(product), piProductError(g, product)};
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

namespace {

// The fast sum of one new sample and what its bound needs. The terms come in
// the literal loop's order, so that the running sum here and the loop's
// differ only by the differences of their terms and their own roundings.
//
// The bound on |value - literal value|, u = 2^-64, h(y) = 2^(E - 64) the
// half-ulp of an Ext y with 2^E <= |y| < 2^(E+1), w = samples[j] / A with
// A = fl(kPi t), s the rebuilt sine, term = w s. All steps are worst cases.
//  1. One term. sinl and cosl are within 2 ulp (4u relative) of the sine
//     and cosine of their arguments. The loop's term is samples[j] sinl(A)
//     / A with two more roundings, so it lies within 6u |term| (to a factor
//     1 + 1e-15) of the exact samples[j] sin(A) / A. Here eta carries at
//     most 3.03u |eta| (m kPiDrift rounds twice, kPiDrift itself once, the
//     pieces of the argument error are below 0.003 m kPiDrift), cos G eta
//     at most (1 + 4) u |eta| more, sinl(G) 4u |sin G| <= 4u (|s| + |eta|),
//     the addition u |s|, and eta^2 / 2 < 1e-22 is 0.002u. The division and
//     the product round twice. So |s - sin(A)| <= 5.01u |s| + 12.1u |eta|
//     and |term - exact| <= 7.02u |term| + 12.1u |w eta|: the two terms are
//     within u (13.1 |term| + 12.2 |w eta|), taken as u (14 |term| + 13
//     |w eta|). Terms with t = 0 are samples[j] on both sides.
//     For the terms of exactTerm |w eta| is bounded by 1.6e-16
//     |samples[j]| (kExactDrift) instead of being formed.
//  2. The sums. The loop's partial a_i rounds by at most h(a_i); the fast
//     sum's roundings are found exactly (TwoSum) and added back, summed in
//     double (within (n + 1) 2^-53 of their exact sum), so the value is the
//     exact sum of its terms up to u |value| and 2^-37 sum h(b_i), n < 2^15
//     terms. The loop's a_i is unknown, but within D of the fast partial
//     b_i, D the largest distance of the two running sums (term differences
//     plus both roundings). With y_i >= (1 + 2^-31) |b_i|: when D <= 2^-31
//     |b_i|, h(a_i) <= h(y_i); otherwise h(a_i) <= u (|b_i| + D) < 2^-32 D.
//     Summed over n terms, sum h(a_i) <= H + 2^-17 D with H = sum h(y_i),
//     and D <= (1 + 2^-17) (E + 2H), E the bound of step 1, so sum h(a_i)
//     <= (1 + 2^-15) H + 2^-16 E.
//  3. The sums |term|, |w eta|, |samples[j]| and h(y_i) are formed in
//     double, and each rounds by less than n 2^-53 < 2^-38 relative.
//   bound = (1 + 2^-10) (u (14 sum |term| + 13 sum |w eta| + |value|)
//           + sum h(y_i)),
// where 2^-10 covers steps 2 and 3 and the rounding of this formula. m stays
// below 2^16 (periods below 2^15), which keeps eta small enough for step 1.
class FastSum {
 public:
  explicit FastSum(std::span<const Real, kSampleCount> samples) : samples_(samples) {}

  // The term of sample j with t = m + g exactly, t >= 1 and m >= 1: then
  // kPi t - A - (kPi g - G) comes from pieces that are all exact
  // (kPi = hi + lo of 32 bits each, m < 2^32, A >= 2 and |G| < 4), so no
  // product of t has to be split.
  void exactTerm(long long j, long long m, const Fraction& usual) {
    const Ext whole = static_cast<Ext>(m);
    const Ext t = whole + usual.g;
    const Ext arg = kPi * t;
    const Ext pieces = ((kPiSplit.hi * whole - arg) + kPiSplit.lo * whole) + usual.product;
    const Ext eta = -(pieces + whole * kPiDrift);
    samplesAbs_ += std::fabs(samples_[static_cast<std::size_t>(j - 1)]);
    addTerm(j, arg, eta, usual, m);
  }

  // Any term, with the loop's own t: t = 0 adds samples[j], a t that is not
  // m + usual.g exactly (far from x at small x) gets its own fraction.
  void generalTerm(long long j, Ext t, long long m, const Fraction& usual) {
    if (t == 0) {
      accumulate(at(j));
      return;
    }
    const Ext arg = kPi * t;
    const Ext whole = static_cast<Ext>(m);
    const Ext g = t - whole;
    const Fraction own = g == usual.g ? usual : fractionOf(g);
    const Ext eta = (own.error - whole * kPiDrift) - piProductError(t, arg);
    const Ext w = addTerm(j, arg, eta, own, m);
    drifts_ += std::fabs(static_cast<double>(w * eta));
  }

  FastSample result() const {
    const Ext value = a_ + static_cast<Ext>(compensation_);
    // Partials no larger than the sum of |term| stay within double's range.
    if (!(terms_ < kLargestCovered)) return {value, std::numeric_limits<Ext>::infinity()};
    constexpr Ext kMargin = 1 + 0x1p-10L;
    const Ext drifts = static_cast<Ext>(drifts_) + kExactDrift * static_cast<Ext>(samplesAbs_);
    const Ext bound =
        kMargin * (kUnit * (kTermWeight * static_cast<Ext>(terms_) + kDriftWeight * drifts + std::fabs(value)) +
                   static_cast<Ext>(halfUlps_));
    return {value, scaledBound(bound)};
  }

 private:
  static constexpr Ext kTermWeight = 14;   // u per |term|, step 1
  static constexpr Ext kDriftWeight = 13;  // u per |w eta|, step 1
  // |w eta| of an exact term per |samples[j]|: |eta| <= 1.004 m kPiDrift,
  // |w| <= |samples[j]| / (kPi t) and m / t <= 2, so below (2 / pi) 1.004
  // kPiDrift (kPiDrift = 2.3846e-16).
  static constexpr Ext kExactDrift = 1.6e-16L;
  static constexpr double kLargestCovered = 0x1p1000;
  static constexpr double kWidening = 1 + 0x1p-30;  // (1 + 2^-30)(1 - 2^-53)^2 > 1 + 2^-31
  static constexpr std::uint64_t kExponentBits = 0x7ff0000000000000;
  static constexpr std::int64_t kHalfUlpExponent = std::int64_t{64} << 52;  // 2^-64 relative
  static constexpr double kSmallestNormal = 0x1p-1022;

  Ext at(long long j) const { return static_cast<Ext>(samples_[static_cast<std::size_t>(j - 1)]); }

  // Adds w s and returns w.
  Ext addTerm(long long j, Ext arg, Ext eta, const Fraction& own, long long m) {
    Ext sine = own.sine + own.cosine * eta;
    if ((m & 1) != 0) sine = -sine;
    const Ext w = at(j) / arg;
    const Ext term = w * sine;
    terms_ += std::fabs(static_cast<double>(term));
    accumulate(term);
    return w;
  }

  // Knuth's TwoSum: the rounding of a_ + term, exactly, without a branch.
  void accumulate(Ext term) {
    const Ext sum = a_ + term;
    const Ext termPart = sum - a_;
    compensation_ += static_cast<double>((a_ - (sum - termPart)) + (term - termPart));
    a_ = sum;
    halfUlps_ += halfUlpAbove(sum);
  }

  // h(y) for y = (1 + 2^-30) |p| in double, read off y's exponent field: a
  // power of two. Below 2^-958 it is 2^-1022, more than h of anything that
  // small. A partial of exactly 0 needs none: with D = 0 the loop's is 0
  // too, else step 2 counts it in 2^-17 D; so a silent recording keeps a
  // bound of 0.
  static double halfUlpAbove(Ext partial) {
    const double y = std::fabs(static_cast<double>(partial)) * kWidening;
    const auto exponent = static_cast<std::int64_t>(std::bit_cast<std::uint64_t>(y) & kExponentBits);
    if (exponent <= kHalfUlpExponent) return partial == 0 ? 0.0 : kSmallestNormal;
    return std::bit_cast<double>(exponent - kHalfUlpExponent);
  }

  std::span<const Real, kSampleCount> samples_;
  Ext a_ = 0;                // the running sum, as the loop forms it
  double compensation_ = 0;  // the roundings of its additions
  double terms_ = 0;         // sum |term|
  double drifts_ = 0;        // sum |w eta| of the general terms
  double samplesAbs_ = 0;    // sum |samples[j]| of the exact terms
  double halfUlps_ = 0;      // sum h(y_i)
};

constexpr int kLongestBoundedPeriod = 1 << 15;  // samples; a useful length is a 16-bit number

// True when every t = fl(v) for v between the two ends is v itself, v a
// whole number of samples from x (x >= 1): v is a multiple of x's last
// bit, so it is an Ext when |v| < 2^(E + 1), 2^E <= x. Rounding is
// monotone, so the ends' rounded magnitudes tell.
bool exactBetween(Ext x, Ext end1, Ext end2) {
  const Ext span = std::ldexp(Ext{1}, std::ilogb(x) + 1);
  return std::fabs(end1) < span && std::fabs(end2) < span;
}

}  // namespace

// The literal sums' terms, in their order, each with the sine of its own
// argument rebuilt from the two sines of the fraction (see Fraction), and
// the bound of FastSum.
FastSample interpolatedSampleWithBound(std::span<const Real, kSampleCount> samples, Ext x, long long k,
                                       long long segmentStart, long long segmentEnd, int period) {
  const long long s = segmentStart;
  const long long e = segmentEnd;
  const Ext p = static_cast<Ext>(period);
  const Fraction below = fractionOf(x - static_cast<Ext>(k));                               // sums up to x: t = m + f
  const Fraction above{-below.g, -below.product, -below.sine, below.cosine, -below.error};  // beyond x: t = m - f
  if (period >= kLongestBoundedPeriod) return {0, std::numeric_limits<Ext>::infinity()};
  FastSum sum(samples);
  // Sample indices outside 1..7850 add nothing: the loops start and end
  // inside. m >= 1 with t = m + f, m >= 2 with t = m - f, keep t >= 1.
  // Up to x: 0 <= x - j < x, always exact.
  const long long firstUp = std::max<long long>(s, 1);
  const long long lastUp = std::min<long long>(k, kSampleCount);
  for (long long j = firstUp; j <= lastUp; ++j) {
    const long long m = k - j;
    if (m >= 1) {
      sum.exactTerm(j, m, below);
    } else {
      sum.generalTerm(j, x - static_cast<Ext>(j), m, below);
    }
  }
  const long long lastEarlier = std::min<long long>(s + period - 1, kLastContinuedSample);
  if (firstUp <= lastEarlier) {
    const Ext lo = static_cast<Ext>(firstUp);
    const Ext hi = static_cast<Ext>(lastEarlier);
    const bool exact = exactBetween(x, x - lo, x - hi) && exactBetween(x, x - lo + p, x - hi + p);
    for (long long j = firstUp; j <= lastEarlier; ++j) {
      const long long m = k - j + period;
      if (exact && m >= 1) {
        sum.exactTerm(j, m, below);
      } else {
        sum.generalTerm(j, x - static_cast<Ext>(j) + period, m, below);
      }
    }
  }
  const long long firstBeyond = std::min<long long>(e, kSampleCount);
  const long long lastBeyond = std::max<long long>(k + 1, 1);
  if (lastBeyond <= firstBeyond) {
    const bool exact = exactBetween(x, static_cast<Ext>(firstBeyond) - x, static_cast<Ext>(lastBeyond) - x);
    for (long long j = firstBeyond; j >= lastBeyond; --j) {
      const long long m = j - k;
      if (exact && m >= 2) {
        sum.exactTerm(j, m, above);
      } else {
        sum.generalTerm(j, static_cast<Ext>(j) - x, m, above);
      }
    }
  }
  const long long firstLater = std::max<long long>(e - period + 1, 1);
  const long long lastLater = std::min<long long>(e, kSampleCount);
  if (firstLater <= lastLater) {
    const Ext lo = static_cast<Ext>(firstLater);
    const Ext hi = static_cast<Ext>(lastLater);
    const bool exact = exactBetween(x, lo - x, hi - x) && exactBetween(x, lo - x + p, hi - x + p);
    for (long long j = firstLater; j <= lastLater; ++j) {
      const long long m = j - k + period;
      if (exact && m >= 2) {
        sum.exactTerm(j, m, above);
      } else {
        sum.generalTerm(j, static_cast<Ext>(j) - x + period, m, above);
      }
    }
  }
  return sum.result();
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
