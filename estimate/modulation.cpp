// The class of a carrier from three figures of its symbol values Z(s):
//  - the phase steps u(s) = Z(s) Z*(s-1) / |..| raised to the power M, for
//    M = 1, 2, 4, 8: R(M) = |mean u^M| is about 1 when the steps sit on a
//    lattice of M points (and at the lattice's multiples), about 1/sqrt(S)
//    otherwise; the smallest M with a high R is the order, and the angle of
//    the mean says whether the lattice holds the step 0 (angle about 0) or is
//    turned by half a point (angle about pi: pi/4-shifted DQPSK and kin). A
//    common frequency drift turns the angle by M times its step per symbol,
//    which the grid fit keeps far below pi/2.
//  - the normalised fourth moment of the magnitudes, E|Z|^4 / (E|Z|^2)^2,
//    with the noise's share taken out: 1 for PSK, 1.32 for square 16-QAM, 2
//    for noise-like products (a clipper's shoulders).
//  - with pilot symbols, the phase of each data symbol against the nearest
//    pilot symbol of the carrier, to the power M: a coherent constellation
//    sits on the pilots' lattice or half a point beside it (both angles 0 or
//    pi), a differential one wherever its start phase put it.
#include "estimate/modulation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>

namespace ofdm {

namespace {

using Complex = std::complex<double>;
constexpr double kPi = 3.141592653589793;
constexpr double kDegrees = 180.0 / kPi;

constexpr double kMinLattice = 0.2;           // R(M) of a lattice, at least ...
constexpr double kLatticeNoise = 5.0;         // ... and this many times 1/sqrt(steps)
constexpr double kSteadyTone = 0.9;           // R(1) of an unmodulated carrier, at least
constexpr double kQamMoment = 1.16;           // signal's fourth moment: above, levels of amplitude (QAM)
constexpr double kNoiseMoment = 1.65;         // above: noise-like, not a constellation
constexpr double kMinSignalShare = 0.2;       // below, the carrier is mostly noise
constexpr double kCoherentAngle = 0.25;       // rad, of the M-th power from 0 or pi: on the pilots' lattice
constexpr double kStrongLattice = 0.6;        // R(M) at which a lattice wins over amplitude levels
constexpr double kPooledCoherent = 0.7;       // mean cos(2 arg) of the carriers against their pilots
constexpr double kCoherentErrors = 5.0;       // standard errors of a chance alignment, at least
constexpr double kMinPooledLattice = 0.06;    // pooled R(M) of a lattice, at least ...
constexpr double kPooledErrors = 6.0;         // ... and this many standard errors above the noise's

double wrap(double a) { return std::remainder(a, 2.0 * kPi); }

// Degrees of spread of points on a lattice of M points whose M-th power has
// mean length r: for a small Gaussian phase scatter sigma, r = exp(-M^2 sigma^2 / 2).
double spreadDegrees(double r, int m) {
  if (!(r > 0.0)) return 180.0 / m;
  return std::min(180.0 / m, std::sqrt(std::max(0.0, -2.0 * std::log(std::min(1.0, r)))) / m * kDegrees);
}

}  // namespace

std::string_view carrierClassName(CarrierClass c) {
  switch (c) {
    case CarrierClass::Dbpsk:
      return "dbpsk";
    case CarrierClass::Dqpsk:
      return "dqpsk";
    case CarrierClass::D8psk:
      return "d8psk";
    case CarrierClass::Bpsk:
      return "bpsk";
    case CarrierClass::Qpsk:
      return "qpsk";
    case CarrierClass::Psk8:
      return "8psk";
    case CarrierClass::Qam16:
      return "qam16";
    case CarrierClass::Unknown:
      return "unknown";
  }
  return "unknown";
}

namespace {

// The class from the figures, `floor` being the R(M) a lattice must exceed.
CarrierJudgement classify(const CarrierStats& st, double floor, bool withPilots) {
  constexpr std::array<int, 4> kOrders = {1, 2, 4, 8};
  CarrierJudgement j;
  j.stats = st;
  std::array<double, 4> r{};
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = std::abs(st.step[i]);
  if (r[0] >= kSteadyTone) {
    j.unmodulated = true;
    j.spread = spreadDegrees(r[0], 1);
    return j;
  }
  std::size_t order = 0;
  for (std::size_t i = 1; i < kOrders.size(); ++i) {
    if (r[i] > floor) {
      order = i;
      break;
    }
  }
  j.noiseLike = st.signalMoment >= kNoiseMoment;
  const bool levels = st.signalMoment > kQamMoment && !j.noiseLike;
  if (st.signalShare < kMinSignalShare || (order == 0 && !levels) || j.noiseLike) {
    j.spread = spreadDegrees(r[2], 4);
    return j;
  }
  if (order == 0 || (levels && r[order] < kStrongLattice)) {
    j.modulation = CarrierClass::Qam16;
    j.spread = spreadDegrees(r[2], 4);
    return j;
  }
  const int m = kOrders[order];
  j.spread = spreadDegrees(r[order], m);
  const bool shifted = std::abs(wrap(std::arg(st.step[order]))) > kPi / 2.0;
  j.modulation = m == 2 ? CarrierClass::Dbpsk : m == 4 ? CarrierClass::Dqpsk : CarrierClass::D8psk;
  if (shifted || !withPilots) return j;
  const Complex against = st.against[order];
  if (std::abs(against) < floor) return j;
  const double angle = std::abs(wrap(std::arg(against)));
  if (angle < kCoherentAngle || kPi - angle < kCoherentAngle) {
    j.modulation = m == 2 ? CarrierClass::Bpsk : m == 4 ? CarrierClass::Qpsk : CarrierClass::Psk8;
    j.spread = spreadDegrees(std::abs(against), m);
  }
  return j;
}

}  // namespace

CarrierJudgement judgeCarrier(const CarrierValues& cv, int column, const std::optional<PilotFrame>& frame,
                              double signalShare) {
  const auto pilot = [&](int s) { return frame && frame->isPilot(s); };
  CarrierStats st;
  st.signalShare = std::clamp(signalShare, 0.0, 1.0);
  const auto accumulate = [](std::array<Complex, 4>& sums, Complex d) {
    const Complex u = d / std::abs(d);
    sums[0] += u;
    sums[1] += u * u;
    sums[2] += std::pow(u, 4);
    sums[3] += std::pow(u, 8);
  };
  double m2 = 0.0, m4 = 0.0;
  int data = 0, against = 0;
  for (int s = 0; s < cv.symbols; ++s) {
    if (pilot(s)) continue;
    const double p = std::norm(cv.at(s, column));
    m2 += p;
    m4 += p * p;
    ++data;
    if (frame) {
      // Against the nearer pilot symbol, before or after.
      const int before = s - ((s - frame->offset) % frame->every + frame->every) % frame->every;
      const int after = before + frame->every;
      const int ref = (before >= 0 && (s - before <= after - s || after >= cv.symbols)) ? before : after;
      if (ref >= 0 && ref < cv.symbols) {
        const Complex d = cv.at(s, column) * std::conj(cv.at(ref, column));
        if (std::abs(d) > 0.0) {
          accumulate(st.against, d);
          ++against;
        }
      }
    }
    if (s == 0 || pilot(s - 1)) continue;
    const Complex d = cv.at(s, column) * std::conj(cv.at(s - 1, column));
    if (std::abs(d) == 0.0) continue;
    accumulate(st.step, d);
    ++st.steps;
  }
  if (st.steps < 2 || data < 2 || !(m2 > 0.0)) return {};
  for (auto& v : st.step) v /= static_cast<double>(st.steps);
  if (against > 0) {
    for (auto& v : st.against) v /= static_cast<double>(against);
  }
  // The fourth moment of the signal alone: with a share q of signal and
  // circular Gaussian noise, E|Z|^4 / (E|Z|^2)^2 = k q^2 + 4 q (1 - q) + 2 (1 - q)^2.
  const double q = st.signalShare;
  const double moment = (m4 / data) / ((m2 / data) * (m2 / data));
  st.signalMoment = q > 0.0 ? (moment - 4.0 * q * (1.0 - q) - 2.0 * (1.0 - q) * (1.0 - q)) / (q * q) : 2.0;
  const double floor = std::max(kMinLattice, kLatticeNoise / std::sqrt(static_cast<double>(st.steps)));
  return classify(st, floor, frame.has_value());
}

BandModulation judgeBand(const std::vector<CarrierJudgement>& carriers, bool withPilots) {
  BandModulation b;
  // Per order: the lengths of the carriers' mean steps averaged (each
  // carrier's lattice has its own angle, turned by its drift), their unit
  // vectors summed for the angle that tells a shifted lattice, and the mean
  // cos(2 arg) of the carriers against their pilots, 1 on the pilots'
  // lattice or half a point beside it.
  CarrierStats pooled;
  pooled.signalMoment = 0.0;
  std::array<double, 4> length{}, coherent{}, weight{};
  std::array<Complex, 4> direction{}, folded{};
  int n = 0;
  long long steps = 0;
  for (const CarrierJudgement& c : carriers) {
    if (c.unmodulated || c.stats.steps < 2) continue;
    for (std::size_t i = 0; i < 4; ++i) {
      length[i] += std::abs(c.stats.step[i]);
      if (std::abs(c.stats.step[i]) > 0.0) direction[i] += c.stats.step[i] / std::abs(c.stats.step[i]);
      coherent[i] += std::cos(2.0 * std::arg(c.stats.against[i]));
      const double a = std::abs(c.stats.against[i]);
      if (a > 0.0) folded[i] += c.stats.against[i] * c.stats.against[i] / a;
      weight[i] += a * a;
    }
    pooled.signalMoment += c.stats.signalMoment;
    pooled.signalShare += c.stats.signalShare;
    steps += c.stats.steps;
    ++n;
  }
  if (n == 0) return b;
  for (std::size_t i = 0; i < 4; ++i) {
    pooled.step[i] = std::polar(length[i] / n, std::arg(direction[i]));
    // Coherent when nearly every carrier sits on the pilots' lattice, or when
    // over many carriers their lattices, each weighed by its length, line up
    // far beyond chance: a differential carrier's lattice lies at its own
    // start phase against the pilots, at a random angle, so that the real part
    // of the folded sum has a spread of sqrt(sum |a|^2 / 2) about 0. Wide
    // clusters (8PSK at 9 dB) scatter each carrier's angle too far for the
    // first test but not for the second.
    const bool lined = weight[i] > 0.0 && folded[i].real() >= kCoherentErrors * std::sqrt(weight[i] / 2.0);
    pooled.against[i] = Complex(coherent[i] / n > kPooledCoherent || lined ? 1.0 : 0.0, 0.0);
  }
  pooled.signalMoment /= n;
  pooled.signalShare /= n;
  pooled.steps = static_cast<int>(steps / n);
  // The noise floor of a pooled length: one carrier's is about
  // sqrt(pi / (4 S)) for S steps, its scatter 0.46 / sqrt(S); over n carriers
  // the scatter falls by sqrt(n).
  const double perCarrier = 1.0 / std::sqrt(static_cast<double>(std::max(1, pooled.steps)));
  const double floor =
      std::max(kMinPooledLattice, 0.886 * perCarrier + kPooledErrors * 0.463 * perCarrier / std::sqrt(n));
  b.modulation = classify(pooled, floor, withPilots).modulation;
  int agreeing = 0;
  for (const CarrierJudgement& c : carriers) agreeing += c.modulation == b.modulation;
  b.confidence = static_cast<double>(agreeing) / static_cast<double>(carriers.size());
  return b;
}

}  // namespace ofdm
