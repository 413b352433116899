// The score of an entry is a weighted mean of agreements, one per figure
// the entry gives: 1 for an exact agreement, falling linearly to 0.5 at the
// edge of the tolerance for the measured durations (they carry the
// estimate's own error of a fraction of a sample), 0 for a figure that
// differs. The durations and the count decide whether the entry fits at all:
// a waveform's timing is what its modem cannot do without, while the band's
// place moves with the receiver's tuning and the modulation and pilots may
// be misjudged on a poor recording.
#include "estimate/waveform_match.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace ofdm {

namespace {

constexpr double kWeightUseful = 3.0;
constexpr double kWeightGuard = 2.0;
constexpr double kWeightSpacing = 1.0;
constexpr double kWeightCarriers = 2.0;
constexpr double kWeightBand = 1.0;
constexpr double kWeightModulation = 1.0;
constexpr double kWeightPilots = 1.0;
constexpr double kWeightEdgePilots = 0.5;

struct Tally {
  double weighted = 0, weights = 0;
  void add(double weight, double agreement) {
    weighted += weight * agreement;
    weights += weight;
  }
  double score() const { return weights > 0 ? weighted / weights : 0.0; }
};

// 1 at d = 0, 0.5 at d = tolerance; nullopt beyond.
std::optional<double> within(double d, double tolerance) {
  if (!(std::abs(d) <= tolerance)) return std::nullopt;
  return 1.0 - 0.5 * std::abs(d) / tolerance;
}

bool hasEdgePilots(const BlindEstimate& e) {
  const auto has = [&e](int k) {
    return std::find(e.pilotCarriers.begin(), e.pilotCarriers.end(), k) != e.pilotCarriers.end();
  };
  return has(e.firstCarrier - 1) && has(e.lastCarrier + 1);
}

std::optional<WaveformMatch> matchOne(const BlindEstimate& e, double rate, const WaveformEntry& w) {
  if (!w.cyclicPrefix) return std::nullopt;  // the estimate times guards only
  WaveformMatch m;
  m.entry = &w;
  Tally t;
  const double usefulMs = e.usefulLength * 1000.0 / rate;
  const double guardMs = e.guardLength * 1000.0 / rate;
  const auto useful = within(usefulMs - w.usefulMs, kMatchUsefulShare * w.usefulMs);
  const auto guard = within(guardMs - w.guardMs, std::max(kMatchGuardMinMs, kMatchGuardShare * w.guardMs));
  const auto spacing = within(e.spacing - w.spacingHz, kMatchSpacingShare * w.spacingHz);
  const int inBandPilots = static_cast<int>(std::count_if(e.pilotCarriers.begin(), e.pilotCarriers.end(), [&e](int k) {
    return k >= e.firstCarrier && k <= e.lastCarrier;
  }));
  const int carriers = e.lastCarrier - e.firstCarrier + 1 - inBandPilots;
  const double carrierTolerance = std::max<double>(kMatchCarrierMin, kMatchCarrierShare * w.carriers);
  if (!useful || !guard || !spacing || std::abs(carriers - w.carriers) > carrierTolerance) return std::nullopt;
  t.add(kWeightUseful, *useful);
  t.add(kWeightGuard, *guard);
  t.add(kWeightSpacing, *spacing);
  if (carriers == w.carriers) {
    t.add(kWeightCarriers, 1.0);
  } else {
    t.add(kWeightCarriers, 1.0 - 0.5 * std::abs(carriers - w.carriers) / carrierTolerance);
    m.differences.push_back({"carrierCount", w.carriers, carriers});
  }

  const double lowest = (e.firstCarrier + e.gridOffset) * e.spacing;
  const double highest = (e.lastCarrier + e.gridOffset) * e.spacing;
  const double bandTolerance = kMatchBandSpacings * w.spacingHz;
  const auto band = [&](const char* field, double expected, double measured) {
    const bool agrees = std::abs(measured - expected) <= bandTolerance;
    t.add(kWeightBand, agrees ? 1.0 : 0.0);
    if (!agrees) m.differences.push_back({field, expected, measured});
  };
  if (w.centreHz) band("centreHz", *w.centreHz, 0.5 * (lowest + highest));
  if (w.lowestHz) {
    band("lowestHz", *w.lowestHz, lowest);
    band("highestHz", *w.highestHz, highest);
  }

  // An estimate that names no class says nothing against any entry.
  if (e.modulation != "unknown") {
    const bool agrees = std::find(w.modulation.begin(), w.modulation.end(), e.modulation) != w.modulation.end();
    t.add(kWeightModulation, agrees ? 1.0 : 0.0);
    if (!agrees) m.differences.push_back({"modulation", w.modulation, e.modulation});
  }
  const auto json = [](const std::optional<int>& n) { return n ? nlohmann::json(*n) : nlohmann::json(nullptr); };
  const bool framesAgree = w.pilotSymbolEvery == e.pilotSymbolEvery;
  t.add(kWeightPilots, framesAgree ? 1.0 : 0.0);
  if (!framesAgree) m.differences.push_back({"pilotSymbolEvery", json(w.pilotSymbolEvery), json(e.pilotSymbolEvery)});
  const bool edges = hasEdgePilots(e);
  t.add(kWeightEdgePilots, edges == w.edgePilots ? 1.0 : 0.0);
  if (edges != w.edgePilots) m.differences.push_back({"edgePilots", w.edgePilots, edges});
  m.score = t.score();
  return m;
}

}  // namespace

std::vector<WaveformMatch> matchWaveforms(const BlindEstimate& estimate, double samplingFrequency,
                                          std::span<const WaveformEntry> table) {
  std::vector<WaveformMatch> all;
  if (!(samplingFrequency > 0)) return all;
  for (const WaveformEntry& w : table) {
    if (auto m = matchOne(estimate, samplingFrequency, w)) all.push_back(std::move(*m));
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const WaveformMatch& a, const WaveformMatch& b) { return a.score > b.score; });
  if (all.size() > static_cast<std::size_t>(kMaxMatches)) all.resize(kMaxMatches);
  return all;
}

nlohmann::json matchesJson(const std::vector<WaveformMatch>& matches) {
  nlohmann::json list = nlohmann::json::array();
  for (const WaveformMatch& m : matches) {
    nlohmann::json differs = nlohmann::json::array();
    for (const WaveformDifference& d : m.differences) {
      differs.push_back({{"field", d.field}, {"expected", d.expected}, {"measured", d.measured}});
    }
    list.push_back({{"name", m.entry->name}, {"score", m.score}, {"differs", std::move(differs)}});
  }
  return list;
}

}  // namespace ofdm
