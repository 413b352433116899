// The band from the symbol values. Power alone puts a transmitter's
// shoulders (its clipper's products, 16 to 20 dB down, passed by a band-pass
// longer than the guard) into the band when it splits the levels in two; the
// plateau of the strongest carriers is a steadier reference, and a shoulder
// that comes within 10 dB of it still fails the modulation test: its points
// are noise-like, in phase and in magnitude.
#include "estimate/occupancy.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace ofdm {

namespace {
constexpr double kSoundingLevel = 0.25;     // of the carrier's strongest symbol: sounding
constexpr double kMinSoundingShare = 0.6;   // of the symbols: below, the carrier may be intermittent ...
constexpr double kIntermittentDb = 12.0;    // ... when the others are this much weaker
// With the pilot symbols known the comparison averages over many symbols on
// both sides, and a smaller contrast is safe: noise gives 0 dB.
constexpr double kPilotOnlyDb = 6.0;
constexpr double kLevelSplitDb = 6.0;     // two levels closer than this are one
constexpr double kPlateauSplitDb = 10.0;  // the strongest group split again: an echo's notches stay within

double toDb(double p) { return 10.0 * std::log10(p + 1e-300); }
}  // namespace

Levels carrierLevels(const CarrierValues& cv, const std::optional<PilotFrame>& frame) {
  Levels l;
  const auto n = static_cast<std::size_t>(cv.carriers);
  l.meanDb.assign(n, -3000.0);
  l.activeDb.assign(n, -3000.0);
  l.quietDb.assign(n, -3000.0);
  l.soundingShare.assign(n, 0.0);
  l.byPilotFrame = frame.has_value();
  if (cv.symbols == 0 || cv.carriers == 0) return l;
  std::vector<double> p(static_cast<std::size_t>(cv.symbols));
  for (int i = 0; i < cv.carriers; ++i) {
    for (int s = 0; s < cv.symbols; ++s) p[s] = std::norm(cv.at(s, i));
    const double mean = std::accumulate(p.begin(), p.end(), 0.0) / cv.symbols;
    const double high = *std::max_element(p.begin(), p.end());
    double active = 0.0, quiet = 0.0;
    int sounding = 0;
    for (int s = 0; s < cv.symbols; ++s) {
      const bool on = frame ? frame->isPilot(s) : p[s] > kSoundingLevel * high;
      if (on) {
        active += p[s];
        ++sounding;
      } else {
        quiet += p[s];
      }
    }
    const int silent = cv.symbols - sounding;
    l.meanDb[i] = toDb(mean);
    l.activeDb[i] = sounding > 0 ? toDb(active / sounding) : toDb(mean);
    l.quietDb[i] = silent > 0 ? toDb(quiet / silent) : l.activeDb[i];
    l.soundingShare[i] = static_cast<double>(sounding) / cv.symbols;
  }
  // Two levels, noise and carriers: the split of the sorted levels with the
  // largest between-class variance (Otsu); the plateau is the median of the
  // upper class, or of all when the levels do not split.
  std::vector<double> sorted = l.meanDb;
  std::sort(sorted.begin(), sorted.end());
  const auto count = static_cast<int>(sorted.size());
  std::vector<double> prefix(sorted.size() + 1, 0.0);
  for (int i = 0; i < count; ++i) prefix[i + 1] = prefix[i] + sorted[i];
  // A band without noise beside it splits as the band and its shoulders
  // against the empty grid: the upper class is split again while its two
  // levels lie far apart.
  int from = 0;
  for (;;) {
    int split = 0;
    double bestVar = -1.0;
    for (int i = from + 1; i < count; ++i) {
      const double m0 = (prefix[i] - prefix[from]) / (i - from), m1 = (prefix[count] - prefix[i]) / (count - i);
      const double v = static_cast<double>(i - from) * (count - i) * (m1 - m0) * (m1 - m0);
      if (v > bestVar) {
        bestVar = v;
        split = i;
      }
    }
    if (split <= from) break;
    const double m0 = (prefix[split] - prefix[from]) / (split - from);
    const double m1 = (prefix[count] - prefix[split]) / (count - split);
    if (m1 - m0 < (from == 0 ? kLevelSplitDb : kPlateauSplitDb)) break;
    from = split;
  }
  l.plateauDb = sorted[static_cast<std::size_t>(from + (count - from) / 2)];
  return l;
}

bool intermittent(const Levels& levels, int column) {
  const double contrast = levels.activeDb[column] - levels.quietDb[column];
  if (levels.byPilotFrame) return contrast >= kPilotOnlyDb;
  return levels.soundingShare[column] < kMinSoundingShare && contrast >= kIntermittentDb;
}

ColumnRange levelBand(const Levels& levels) {
  const double floorDb = levels.plateauDb - kBandBelowPlateauDb;
  ColumnRange best;
  double bestPower = -1.0;
  const auto n = static_cast<int>(levels.meanDb.size());
  for (int i = 0; i < n;) {
    if (levels.meanDb[i] < floorDb || intermittent(levels, i)) {
      ++i;
      continue;
    }
    int j = i;
    double power = 0.0;
    while (j < n && levels.meanDb[j] >= floorDb && !intermittent(levels, j)) {
      power += std::pow(10.0, (levels.meanDb[j] - levels.plateauDb) / 10.0);
      ++j;
    }
    if (power > bestPower) {
      bestPower = power;
      best = {i, j - 1};
    }
    i = j;
  }
  return best;
}

Band decideBand(const CarrierValues& cv, const Levels& levels, const std::optional<PilotFrame>& frame,
                const std::vector<double>& signalShare) {
  Band b;
  b.judgements.assign(static_cast<std::size_t>(cv.carriers), CarrierJudgement{});
  const ColumnRange level = levelBand(levels);
  if (level.last < level.first) return b;
  const double floorDb = levels.plateauDb - kBandBelowPlateauDb;
  for (int i = 0; i < cv.carriers; ++i) {
    const bool inLevel = i >= level.first && i <= level.last;
    const bool pilotLevel = intermittent(levels, i) && levels.activeDb[i] >= floorDb;
    if (inLevel || pilotLevel) b.judgements[i] = judgeCarrier(cv, i, frame, signalShare[i]);
  }
  // A shoulder's points are sums of many products: noise-like magnitudes.
  // A carrier merely too noisy to show its lattice stays in the band.
  const auto noiseLike = [&](int i) { return b.judgements[i].noiseLike; };
  int first = level.first, last = level.last;
  int carrying = 0;
  for (int i = first; i <= last; ++i) carrying += !noiseLike(i);
  if (2 * carrying >= last - first + 1) {
    while (first < last && noiseLike(first)) ++first;
    while (last > first && noiseLike(last)) --last;
  }
  // Steady tones at the ends are pilots beside the band, not data carriers.
  while (first < last && b.judgements[first].unmodulated) b.pilots.push_back(first++);
  while (last > first && b.judgements[last].unmodulated) b.pilots.push_back(last--);
  for (int i = first; i <= last; ++i) {
    if (b.judgements[i].unmodulated) b.pilots.push_back(i);
  }
  for (int i = 0; i < cv.carriers; ++i) {
    if ((i < first || i > last) && intermittent(levels, i) && levels.activeDb[i] >= floorDb) b.pilots.push_back(i);
  }
  std::sort(b.pilots.begin(), b.pilots.end());
  b.data = {first, last};
  return b;
}

}  // namespace ofdm
