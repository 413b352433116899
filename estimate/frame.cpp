// Two symbols s and s + N compared over the carriers of the band, as
// |sum_k Z(s,k) Z*(s+N,k)| / sqrt(sum_k |Z(s,k)|^2 sum_k |Z(s+N,k)|^2): 1 when
// the second repeats the first (a common phase turn, the drift of N symbols,
// does not lower it), about 0.9 / sqrt(K) for K carriers of random data. The
// pairs are averaged per residue of s modulo N: the residue of the pilot
// symbols stands out at N and its multiples, none at a divisor of N (there a
// pilot meets data), so the smallest N that stands out is the period. With
// few carriers a pair of data symbols can look alike by chance: a residue
// stands out when it lies well above the typical pair (the median of all
// pairs compared) and random data, judged by the pairs compared, would
// hardly repeat as closely at every one of its pairs.
#include "estimate/frame.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ofdm {

namespace {
constexpr int kMinPilotPairs = 3;         // pilot pairs the decision needs, at least
constexpr double kMinPairSimilarity = 0.4;  // every pilot pair repeats, at least this closely
constexpr double kMinSimilarity = 0.7;    // of the pilot residue, at least ...
constexpr double kMinStandingOut = 0.2;   // ... and this much above the typical pair
constexpr double kMaxChance = 1e-3;       // odds of random data repeating as closely, at most
}  // namespace

std::optional<PilotFrame> findPilotFrame(const CarrierValues& cv, int from, int to) {
  if (to < from || cv.symbols < 2) return std::nullopt;
  std::vector<double> energy(static_cast<std::size_t>(cv.symbols), 0.0);
  for (int s = 0; s < cv.symbols; ++s) {
    for (int i = from; i <= to; ++i) energy[s] += std::norm(cv.at(s, i));
  }
  const auto similarity = [&](int s, int t) {
    std::complex<double> c(0.0, 0.0);
    for (int i = from; i <= to; ++i) c += cv.at(s, i) * std::conj(cv.at(t, i));
    const double e = std::sqrt(energy[s] * energy[t]);
    return e > 0.0 ? std::abs(c) / e : 0.0;
  };
  struct Residue {
    int every, offset, pairs;
    double mean, lowest;
  };
  std::vector<Residue> residues;
  std::vector<double> all;  // every pair compared
  for (int every = 2; every <= kMaxPilotSymbolEvery; ++every) {
    if (cv.symbols < every * kMinPilotPairs + 1) break;
    for (int offset = 0; offset < every; ++offset) {
      double sum = 0.0, lowest = 1.0;
      int pairs = 0;
      for (int s = offset; s + every < cv.symbols; s += every) {
        const double v = similarity(s, s + every);
        all.push_back(v);
        sum += v;
        lowest = std::min(lowest, v);
        ++pairs;
      }
      if (pairs >= kMinPilotPairs) residues.push_back({every, offset, pairs, sum / pairs, lowest});
    }
  }
  if (residues.empty() || all.size() < 8) return std::nullopt;
  std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(all.size() / 2), all.end());
  const double typical = all[all.size() / 2];
  // The odds that random data repeat at every one of a residue's pairs as
  // closely as at its least similar: q^pairs, q the share of all pairs
  // compared that are at least as similar, times the residues tried. The
  // share q is the data's own: a small alphabet on few carriers (DBPSK on
  // four, 16 patterns) repeats a symbol whole often, many carriers of any
  // alphabet hardly ever, so that a few pilot pairs then suffice.
  const auto byChance = [&](const Residue& r) {
    const auto alike = std::count_if(all.begin(), all.end(), [&](double v) { return v >= r.lowest; });
    const double q = static_cast<double>(alike) / static_cast<double>(all.size());
    return static_cast<double>(residues.size()) * std::pow(q, r.pairs);
  };
  for (int every = 2; every <= kMaxPilotSymbolEvery; ++every) {
    const Residue* best = nullptr;
    for (const Residue& r : residues) {
      if (r.every == every && (!best || r.mean > best->mean)) best = &r;
    }
    if (!best) continue;
    if (best->mean >= kMinSimilarity && best->mean >= typical + kMinStandingOut &&
        best->lowest >= kMinPairSimilarity && byChance(*best) <= kMaxChance) {
      return PilotFrame{best->every, best->offset, best->mean};
    }
  }
  return std::nullopt;
}

}  // namespace ofdm
