// The search runs in (N, fc), fc = (kc + g) / N the frequency of the band's
// middle carrier kc: a change of N alone then turns the band's two halves
// apart without moving the band, so the two parameters hardly interact and a
// few rounds of parabolic steps, one parameter at a time, reach the maximum.
//
// The captured energy of a symbol is b^H G^-1 b, b the symbol's values at the
// K grid points over the span (a chirp-z transform) and G the Gram matrix of
// K tones over the span. G is Toeplitz, depends on N and the span's length
// alone, and is factored once per trial.
#include "estimate/symbol_fit.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <utility>

#include "estimate/grid_transform.h"
#include "estimate/ordered_items.h"

namespace ofdm {

namespace {

using Complex = std::complex<double>;
constexpr double kTwoPi = 6.283185307179586;

// Of the guard: the start of each symbol holds the tail of the one before
// (an echo, a filter's response), its end the start of a filter's response to
// the next symbol, the first longer than the second.
constexpr double kFrontSkip = 0.5;
constexpr double kBackSkip = 0.25;
constexpr int kRounds = 4;
constexpr double kGridStep = 0.05;  // carriers: the first step of the offset
// The residual of a span's fit, by position within the symbol, stands
// clearly above the floor where this many times it; quiet again after this
// many samples in a row below.
constexpr double kEdgeRise = 2.0;
constexpr int kQuietRun = 4;

// sum_{n < length} e^{i 2 pi f n}, f in cycles per sample.
Complex toneSum(double f, int length) {
  const double turn = f - std::round(f);
  if (std::abs(turn) * length < 1e-9) return static_cast<double>(length);
  return (1.0 - std::polar(1.0, kTwoPi * turn * length)) / (1.0 - std::polar(1.0, kTwoPi * turn));
}

// The lower Cholesky factor, row after row, of the Gram matrix of the 2K
// tones e^{+-i 2 pi f_k n} over `length` samples: G(p, q) = sum_n
// conj(e_p(n)) e_q(n). False when it is not positive definite (tones too
// close for the span).
bool gramFactor(const std::vector<double>& f, int length, std::vector<Complex>& l) {
  const int count = static_cast<int>(f.size());
  l.assign(static_cast<std::size_t>(count) * count, Complex(0.0, 0.0));
  const auto at = [&](int i, int j) -> Complex& { return l[static_cast<std::size_t>(i) * count + j]; };
  for (int i = 0; i < count; ++i) {
    for (int j = 0; j <= i; ++j) at(i, j) = toneSum(f[j] - f[i], length);
  }
  for (int j = 0; j < count; ++j) {
    double diagonal = at(j, j).real();
    for (int p = 0; p < j; ++p) diagonal -= std::norm(at(j, p));
    if (!(diagonal > 1e-9 * length)) return false;
    const double root = std::sqrt(diagonal);
    at(j, j) = root;
    for (int i = j + 1; i < count; ++i) {
      Complex s = at(i, j);
      for (int p = 0; p < j; ++p) s -= at(i, p) * std::conj(at(j, p));
      at(i, j) = s / root;
    }
  }
  return true;
}

struct Trial {
  double energy = -1.0;  // captured, summed over the symbols; < 0: no fit
  double total = 0.0;    // energy of the spans
};

// The fit is made on the real samples, each carrier a cosine of free
// amplitude and phase, i.e. the pair of tones at +-f_k: the analytic signal
// of a symbol is not a sum of steady tones, since the Hilbert transform
// spreads each symbol edge's jump over its neighbours, decaying as one over
// the distance, and that tail biases a fit of few carriers by a sample and
// more. For real samples the values at -f_k are the conjugates of those at
// +f_k, so one transform gives both.
class Fitter {
 public:
  Fitter(std::span<const double> x, double mean, std::vector<long long> firsts, int length, int kLo, int count,
         int workers)
      : x_(x), mean_(mean), firsts_(std::move(firsts)), length_(length), kLo_(kLo), count_(count),
        workers_(workers) {}

  Trial evaluate(double useful, double g) const {
    Trial t;
    const std::vector<double> f = tones(useful, g);
    std::vector<Complex> l;
    if (!gramFactor(f, length_, l)) return t;
    const std::size_t symbols = firsts_.size();
    std::vector<double> captured(symbols), total(symbols);
    std::vector<std::unique_ptr<GridTransform>> transforms(static_cast<std::size_t>(std::max(1, workers_)));
    forEachOrdered(
        static_cast<long long>(symbols), workers_,
        [&](long long s, int slot) {
          auto& transform = transforms[static_cast<std::size_t>(slot)];
          if (!transform) transform = std::make_unique<GridTransform>(length_, count_, useful, g + kLo_);
          thread_local std::vector<Complex> v;
          const Projection pr = project(*transform, firsts_[static_cast<std::size_t>(s)], l, v);
          captured[static_cast<std::size_t>(s)] = pr.captured;
          total[static_cast<std::size_t>(s)] = pr.total;
        },
        [](long long) {});
    t.energy = 0.0;
    for (std::size_t s = 0; s < symbols; ++s) {
      t.energy += captured[s];
      t.total += total[s];
    }
    return t;
  }

  // The mean over the symbols of the squared residual at each of `whole`
  // positions from `back` samples before the span's start: the fitted tones
  // continued over the whole symbol. Where an echo or a filter's response
  // reaches, the residual rises above the floor noise and misfit leave.
  std::vector<double> profile(double useful, double g, int back, int whole) const {
    const std::vector<double> f = tones(useful, g);
    std::vector<Complex> l;
    std::vector<double> sum(static_cast<std::size_t>(whole), 0.0);
    if (!gramFactor(f, length_, l)) return {};
    const int size = 2 * count_;
    const std::size_t symbols = firsts_.size();
    std::vector<std::vector<double>> rows(symbols);
    std::vector<std::unique_ptr<GridTransform>> transforms(static_cast<std::size_t>(std::max(1, workers_)));
    forEachOrdered(
        static_cast<long long>(symbols), workers_,
        [&](long long s, int slot) {
          auto& transform = transforms[static_cast<std::size_t>(slot)];
          if (!transform) transform = std::make_unique<GridTransform>(length_, count_, useful, g + kLo_);
          thread_local std::vector<Complex> v;
          const long long first = firsts_[static_cast<std::size_t>(s)];
          auto& row = rows[static_cast<std::size_t>(s)];
          row.assign(static_cast<std::size_t>(whole), 0.0);
          if (first - back < 0 || first - back + whole > static_cast<long long>(x_.size())) return;
          project(*transform, first, l, v);
          // Then L^H a = y: the amplitudes of the tones.
          for (int i = size - 1; i >= 0; --i) {
            Complex a = v[static_cast<std::size_t>(i)];
            for (int p = i + 1; p < size; ++p)
              a -= std::conj(l[static_cast<std::size_t>(p) * size + i]) * v[static_cast<std::size_t>(p)];
            v[static_cast<std::size_t>(i)] = a / l[static_cast<std::size_t>(i) * size + i].real();
          }
          // The model is real: twice the real part of the positive tones.
          std::vector<Complex> turn(static_cast<std::size_t>(count_)), at(static_cast<std::size_t>(count_));
          for (int k = 0; k < count_; ++k) {
            turn[static_cast<std::size_t>(k)] = std::polar(1.0, kTwoPi * f[k]);
            at[static_cast<std::size_t>(k)] = v[static_cast<std::size_t>(k)] * std::polar(1.0, -kTwoPi * f[k] * back);
          }
          for (int n = 0; n < whole; ++n) {
            double model = 0.0;
            for (int k = 0; k < count_; ++k) {
              model += at[static_cast<std::size_t>(k)].real();
              at[static_cast<std::size_t>(k)] *= turn[static_cast<std::size_t>(k)];
            }
            const double e = x_[static_cast<std::size_t>(first - back + n)] - mean_ - 2.0 * model;
            row[static_cast<std::size_t>(n)] = e * e;
          }
        },
        [](long long) {});
    for (const auto& row : rows) {
      for (int n = 0; n < whole; ++n) sum[static_cast<std::size_t>(n)] += row[static_cast<std::size_t>(n)];
    }
    return sum;
  }

 private:
  // The frequencies (cycles per sample) of the 2K tones: the carriers
  // kLo .. kLo + K - 1 at (k + g) / useful, then their negatives.
  std::vector<double> tones(double useful, double g) const {
    std::vector<double> f(2 * static_cast<std::size_t>(count_));
    for (int k = 0; k < count_; ++k) {
      f[k] = (kLo_ + k + g) / useful;
      f[count_ + k] = -f[k];
    }
    return f;
  }

  struct Projection {
    double captured = 0.0;  // energy the tones capture
    double total = 0.0;     // energy of the span
  };

  // The span of the symbol starting at `first` onto the 2K tones whose Gram
  // matrix has the lower Cholesky factor l: v_p = sum_n x[n] conj(e_p(n)),
  // then v becomes y of L y = v, whose squared norm is the energy captured.
  Projection project(GridTransform& transform, long long first, const std::vector<Complex>& l,
                     std::vector<Complex>& v) const {
    thread_local std::vector<Complex> span, b;
    const int size = 2 * count_;
    Projection pr;
    span.resize(static_cast<std::size_t>(length_));
    for (int n = 0; n < length_; ++n) {
      const double value = x_[static_cast<std::size_t>(first + n)] - mean_;
      span[static_cast<std::size_t>(n)] = value;
      pr.total += value * value;
    }
    transform.transform(span, 0, b);
    v.resize(static_cast<std::size_t>(size));
    for (int k = 0; k < count_; ++k) {
      v[k] = b[static_cast<std::size_t>(k)];
      v[count_ + k] = std::conj(b[static_cast<std::size_t>(k)]);
    }
    for (int i = 0; i < size; ++i) {
      Complex y = v[static_cast<std::size_t>(i)];
      const Complex* row = &l[static_cast<std::size_t>(i) * size];
      for (int p = 0; p < i; ++p) y -= row[p] * v[static_cast<std::size_t>(p)];
      y /= row[i].real();
      v[static_cast<std::size_t>(i)] = y;
      pr.captured += std::norm(y);
    }
    return pr;
  }

  std::span<const double> x_;
  double mean_;
  std::vector<long long> firsts_;
  int length_, kLo_, count_, workers_;
};

// The vertex of the parabola through (-h, a), (0, b), (h, c), as an offset,
// within +-2h; towards the larger end when the three do not bend down.
double vertex(double a, double b, double c, double h) {
  const double bend = a - 2.0 * b + c;
  if (!(bend < 0.0)) return c > a ? 2.0 * h : (a > c ? -2.0 * h : 0.0);
  return std::clamp(0.5 * h * (a - c) / bend, -2.0 * h, 2.0 * h);
}

// The search from (useful, g) on one span: parabolic steps, one parameter
// at a time. `fit` as given when a trial cannot be made.
SymbolFit search(const Fitter& fitter, std::size_t symbols, int length, int count, int kLo, int kHi, double useful,
                 double g) {
  SymbolFit fit{useful, g, 1e300, false};
  const double kc = 0.5 * (kLo + kHi);
  double n = useful, fc = (kc + g) / useful;
  const auto at = [&](double nn, double ff) { return fitter.evaluate(nn, ff * nn - kc); };
  // The main lobe of the captured energy in N is some N^2 / (K length) wide:
  // the band's edge carriers then drift half a cycle apart over the span.
  const double lobe = useful * useful / (std::max(1, count - 1) * static_cast<double>(length));
  double h = std::clamp(lobe / 8.0, 0.25, 8.0);
  double hf = kGridStep / useful;
  Trial centre = at(n, fc);
  if (centre.energy < 0.0) return fit;
  double bendN = 0.0;
  for (int round = 0; round < kRounds; ++round) {
    const Trial lo = at(n - h, fc), hi = at(n + h, fc);
    if (lo.energy < 0.0 || hi.energy < 0.0) return fit;
    bendN = (lo.energy - 2.0 * centre.energy + hi.energy) / (h * h);
    const double dn = vertex(lo.energy, centre.energy, hi.energy, h);
    n += dn;
    centre = at(n, fc);
    const Trial flo = at(n, fc - hf), fhi = at(n, fc + hf);
    if (centre.energy < 0.0 || flo.energy < 0.0 || fhi.energy < 0.0) return fit;
    const double df = vertex(flo.energy, centre.energy, fhi.energy, hf);
    fc += df;
    centre = at(n, fc);
    if (centre.energy < 0.0) return fit;
    if (std::abs(dn) < h) h *= 0.5;
    if (std::abs(df) < hf) hf *= 0.5;
  }
  fit.useful = n;
  fit.g = fc * n - kc;
  fit.made = true;
  // The residual per sample estimates the noise power; -R / (2 noise) is
  // the log-likelihood, whose curvature in N gives the variance of N.
  const double residual = std::max(0.0, centre.total - centre.energy);
  const double dof = static_cast<double>(symbols) * (length - 2.0 * count);
  if (bendN < 0.0 && dof > 0.0) fit.error = std::sqrt(2.0 * residual / dof / (-bendN));
  return fit;
}

// Where the residual profile stays within kEdgeRise times its floor for
// kQuietRun samples, from one end: the samples to skip at that end.
int quietFrom(const std::vector<double>& profile, double floor, bool fromEnd) {
  const int whole = static_cast<int>(profile.size());
  int run = 0;
  for (int i = 0; i < whole; ++i) {
    const double r = profile[static_cast<std::size_t>(fromEnd ? whole - 1 - i : i)];
    run = r <= kEdgeRise * floor ? run + 1 : 0;
    if (run == kQuietRun) return i + 1 - kQuietRun;
  }
  return whole;
}

}  // namespace

SymbolFit fitSymbols(std::span<const double> x, double mean, const std::vector<double>& starts, double period,
                     double useful, double g, int kLo, int kHi, int maxSymbols, int workers) {
  SymbolFit fit{useful, g, 1e300, false};
  const double guard = period - useful;
  if (kHi < kLo || !(guard > 0.0) || maxSymbols < 1) return fit;
  const int count = kHi - kLo + 1;
  const auto front = static_cast<long long>(std::ceil(kFrontSkip * guard + 1.0));
  const int length = static_cast<int>(std::floor(period - kBackSkip * guard - 1.0)) - static_cast<int>(front);
  // Each symbol's span must hold more samples than the fit's 2K real
  // unknowns; it may be shorter than the useful part by up to a guard, as
  // with a short guard behind a filter, whose span the skips leave short.
  if (length <= 2 * count || length < useful - guard) return fit;
  // Every k-th start, so that about maxSymbols spread over the recording.
  std::vector<long long> firsts;
  const std::size_t step = std::max<std::size_t>(1, starts.size() / static_cast<std::size_t>(maxSymbols));
  for (std::size_t i = 0; i < starts.size(); i += step) {
    const long long first = static_cast<long long>(std::floor(starts[i])) + front;
    if (first >= 0 && first + length <= static_cast<long long>(x.size())) firsts.push_back(first);
  }
  if (firsts.size() < 4) return fit;
  const Fitter fitter(x, mean, firsts, length, kLo, count, workers);
  const SymbolFit middle = search(fitter, firsts.size(), length, count, kLo, kHi, useful, g);
  if (!middle.made) return fit;
  // The span again from the data: the residual of that fit by position
  // within the symbol, and at each end the samples where it stands clearly
  // above the middle's floor (an echo or a filter reaching further than the
  // skips above) skipped as well; then the fit once more on what is left.
  const int whole = static_cast<int>(std::floor(period));
  const std::vector<double> profile = fitter.profile(middle.useful, middle.g, static_cast<int>(front), whole);
  if (profile.empty()) return middle;
  std::vector<double> inner(profile.begin() + front, profile.begin() + front + length);
  std::nth_element(inner.begin(), inner.begin() + inner.size() / 2, inner.end());
  const double floor = inner[inner.size() / 2];
  const long long front2 = std::max<long long>(front, quietFrom(profile, floor, false));
  const long long end2 = std::min<long long>(front + length, whole - quietFrom(profile, floor, true));
  const long long length2 = end2 - front2;
  if (length2 == length || length2 <= 2 * count || length2 < useful - guard) return middle;
  std::vector<long long> firsts2;
  for (long long first : firsts) firsts2.push_back(first - front + front2);
  const Fitter fitter2(x, mean, firsts2, static_cast<int>(length2), kLo, count, workers);
  const SymbolFit clean =
      search(fitter2, firsts2.size(), static_cast<int>(length2), count, kLo, kHi, middle.useful, middle.g);
  return clean.made ? clean : middle;
}

}  // namespace ofdm
