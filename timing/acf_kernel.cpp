// Auto-correlation kernel: bounds, lag means, pause test, normalisation and
// extremum search. No console, no files, no analysis state.
#include "timing/acf_kernel.h"

#include <algorithm>

namespace ofdm {

int acfLengthFor(Real samplingFrequency) {
  // The product is rounded in extended precision: at 8750 Hz it is exactly
  // 346.5 and gives 346, where a double product (346.50000000000006) would
  // give 347.
  const long long length = roundHalfEven(samplingFrequency * kAcfSpan);
  return static_cast<int>(std::clamp<long long>(length, 0, kWorkSize));
}

int acfSearchStartFor(Real samplingFrequency) {
  const long long j0 = roundHalfEven(samplingFrequency * kAcfSearchStart);
  return static_cast<int>(std::clamp<long long>(j0, 0, kWorkSize));
}

AcfShortfall acfRateShortfall(Real samplingFrequency) {
  const int j0 = acfSearchStartFor(samplingFrequency);
  // No lag beyond the 4 ms zone at all: too few points for any (a rate of
  // 0 or below), or the zone fills all 2200.
  if (j0 >= acfLengthFor(samplingFrequency)) {
    return j0 < kAcfFirstUsableIndex - 1 ? AcfShortfall::RateTooLow : AcfShortfall::RateTooHigh;
  }
  return AcfShortfall::None;
}

Ext acfLagMean(std::span<const Real, kSampleCount> samples, int k) {
  const int n = kAcfProductBase - k;
  const Real* a = samples.data();                                       // samples[i], i from 1
  const Real* b = samples.data() + static_cast<std::ptrdiff_t>(k - 1);  // samples[i + k - 1]
  Ext s = 0;
  for (int i = 0; i < n; ++i) s += static_cast<Ext>(a[i]) * static_cast<Ext>(b[i]);
  return s / n;
}

namespace {

// The sum of a[i] * b[i], i < n, in Lanes partial sums: the compiler keeps
// them in vector registers, and the independent additions overlap.
template <int Lanes>
[[gnu::always_inline]] inline Real partialSumsDot(const Real* a, const Real* b, int n) {
  Real s[Lanes] = {};
  int i = 0;
  for (; i + Lanes <= n; i += Lanes) {
    for (int j = 0; j < Lanes; ++j) s[j] += a[i + j] * b[i + j];
  }
  Real t = 0;
  for (; i < n; ++i) t += a[i] * b[i];
  for (int j = 0; j < Lanes; ++j) t += s[j];
  return t;
}

[[gnu::target("avx2,fma")]] Real dotAvx2(const Real* a, const Real* b, int n) { return partialSumsDot<16>(a, b, n); }
Real dotBaseline(const Real* a, const Real* b, int n) { return partialSumsDot<8>(a, b, n); }

using DotProduct = Real (*)(const Real*, const Real*, int);

DotProduct chosenDot() {
  static const DotProduct dot = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? dotAvx2 : dotBaseline;
  }();
  return dot;
}

}  // namespace

void acfFastLagMeans(std::span<const Real, kSampleCount> samples, int k, int count, Real* means) {
  const DotProduct dot = chosenDot();
  for (int g = 0; g < count; ++g) {
    const int lag = k + g;
    if (lag == 1) {
      means[g] = static_cast<Real>(acfLagMean(samples, 1));
      continue;
    }
    const int n = kAcfProductBase - lag;
    means[g] = dot(samples.data(), samples.data() + (lag - 1), n) / n;
  }
}

Real acfFastBound(std::span<const Real, kSampleCount> samples) {
  Ext q = 0;
  for (int i = 0; i < kAcfProductBase - 1; ++i)
    q += static_cast<Ext>(samples[static_cast<std::size_t>(i)]) * samples[static_cast<std::size_t>(i)];
  // q is Q to within 8000 extended roundoffs; 1.001 more than covers it and
  // the rounding of the bound itself.
  constexpr Ext kDoubleRoundoff = 0x1p-53L;
  constexpr Ext kUnderflowFloor = 0x1p-1058L;
  return static_cast<Real>(4 * kDoubleRoundoff * q * 1.001L + kUnderflowFloor);
}

void finishAcf(std::span<Real, kWorkSize> work, Real samplingFrequency, Real runningMaximum, AcfResult& result) {
  result.completed = true;
  result.acfExtremum = 0;
  result.acfExtremumIndex = 0;
  const Real p0 = work[0];
  // Exact comparison of stored values: a magnitude equal to work[1] passes,
  // one larger by the least amount fails. (A NaN lag-0 value fails too.)
  // A recording without any signal power at lag 0 (all samples equal) is
  // one pause from end to end and fails the same way; nothing could be
  // normalised by a lag-0 value of 0.
  if (runningMaximum != p0 || p0 == 0) {
    result.pauseTooLong = true;
    result.acfExtremum = runningMaximum;
    return;
  }
  for (int k = 1; k <= result.acfLength; ++k) {
    Real& w = work[static_cast<std::size_t>(k - 1)];
    w = static_cast<Real>(static_cast<Ext>(w) / p0);
  }
  locateAcfExtremum(work, samplingFrequency, result);
}

void locateAcfExtremum(std::span<const Real, kWorkSize> work, Real samplingFrequency, AcfResult& result) {
  const int j0 = acfSearchStartFor(samplingFrequency);
  Real extremum = 0;
  result.acfExtremumIndex = 0;
  result.shortfall = AcfShortfall::None;
  for (int k = j0 + 1; k <= result.acfLength; ++k) {
    const Real w = work[static_cast<std::size_t>(k - 1)];
    // Strictly greater: of two equal magnitudes the lower index is kept.
    if (std::fabs(w) > std::fabs(extremum)) {
      extremum = w;
      result.acfExtremumIndex = k;
    }
  }
  result.acfExtremum = extremum;
  // An extremum this close to lag 0 is no useful length: at a rate whose
  // 4 ms zone ends before index 11 it is the rate's fault, otherwise the
  // signal has no correlation beyond 4 ms (a lone burst, say). Below
  // 2375 Hz the extremum may still lie far enough out, and then it counts.
  if (result.acfExtremumIndex < kAcfFirstUsableIndex) {
    result.shortfall = j0 < kAcfFirstUsableIndex - 1 ? AcfShortfall::RateTooLow : AcfShortfall::NoExtremum;
  }
}

void settleAcf(std::span<const Real, kSampleCount> samples, Real samplingFrequency, std::span<Real, kWorkSize> work,
               Real bound, AcfResult& result) {
  const int length = result.acfLength;
  std::vector<char> literal(static_cast<std::size_t>(length) + 1, 0);
  auto at = [&](int k) -> Real& { return work[static_cast<std::size_t>(k - 1)]; };
  literal[1] = 1;
  const Real p0 = at(1);

  // Pause test. A fast value below p0 by more than its bound is a literal
  // one below p0 as well; every other lag gets its literal value, so the
  // largest magnitude beyond lag 0 that could reach p0 is the literal one.
  // All samples 0 (p0 = 0): every product is 0, the fast means are the
  // literal ones.
  Real runningMaximum = p0;
  if (p0 > 0) {
    for (int k = 2; k <= length; ++k) {
      if (std::fabs(at(k)) < p0 - 2 * bound) continue;
      at(k) = static_cast<Real>(acfLagMean(samples, k));
      literal[static_cast<std::size_t>(k)] = 1;
      if (std::fabs(at(k)) > runningMaximum) runningMaximum = std::fabs(at(k));
    }
  }
  finishAcf(work, samplingFrequency, runningMaximum, result);
  if (result.pauseTooLong) return;

  // From here the values are normalised: a fast one lies within
  // normalisedBound of the literal one (the bound over p0, and the two
  // roundings of values at most 1 in magnitude).
  const Real normalisedBound = static_cast<Real>(1.01L * bound / p0 + 0x1p-51L);
  const auto makeLiteral = [&](int k) {
    if (literal[static_cast<std::size_t>(k)]) return;
    at(k) = static_cast<Real>(static_cast<Ext>(static_cast<Real>(acfLagMean(samples, k))) / p0);
    literal[static_cast<std::size_t>(k)] = 1;
  };
  // Every lag of from..to (but skip) that could hold the largest literal
  // magnitude there: within twice the bound of the largest fast one (three
  // times, for the roundings of the comparison). After it the largest value
  // of the range, its first index included, is the literal one: every lag
  // left fast is strictly below it.
  const auto settleLargest = [&](int from, int to, int skip) {
    Real top = 0;
    for (int k = from; k <= to; ++k) {
      if (k != skip) top = std::max(top, std::fabs(at(k)));
    }
    for (int k = from; k <= to; ++k) {
      if (k != skip && !(std::fabs(at(k)) < top - 3 * normalisedBound)) makeLiteral(k);
    }
  };

  const int j0 = acfSearchStartFor(samplingFrequency);
  settleLargest(j0 + 1, length, 0);
  locateAcfExtremum(work, samplingFrequency, result);

  // The grading's reads: a neighbour of the extremum that could reach its
  // magnitude, the strongest lag within 10 of it (which it then compares
  // in size and sign), and the largest other magnitude from j0 on.
  const int x = result.acfExtremumIndex;
  if (x >= 1) {
    const Real e = std::fabs(result.acfExtremum);
    for (const int k : {x - 1, x + 1}) {
      if (k >= 1 && k <= length && !(std::fabs(at(k)) < e - 3 * normalisedBound)) makeLiteral(k);
    }
    settleLargest(std::max(1, x - 10), std::min(length, x + 10), x);
    settleLargest(std::max(1, j0), length, x);
  }

  // The plots: a value drawn at Round(c - 100 x value) pixels, c whole,
  // changes its pixel where 100 x value crosses a half. A margin of 1e-9
  // pixel covers the plot's own arithmetic.
  for (int k = 1; k <= length; ++k) {
    if (literal[static_cast<std::size_t>(k)]) continue;
    const Ext pixels = 100.0L * at(k);
    const Ext reach = 100.0L * normalisedBound + 1e-9L;
    if (std::floor(pixels - reach + 0.5L) != std::floor(pixels + reach + 0.5L)) makeLiteral(k);
  }
}

}  // namespace ofdm
