// Which published waveform an estimate is: each entry of a waveform table
// scored against the estimate within stated tolerances.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "estimate/blind_estimate.h"
#include "estimate/waveform_table.h"

namespace ofdm {

// The tolerances. An entry fits only when its useful part, guard, spacing
// and carrier count lie within them; the band's place, the modulation and
// the pilots then lower the score and are named when they differ.
inline constexpr double kMatchUsefulShare = 0.01;   // of the useful part
inline constexpr double kMatchGuardShare = 0.10;    // of the guard ...
inline constexpr double kMatchGuardMinMs = 0.25;    // ... but at least this, ms
inline constexpr double kMatchSpacingShare = 0.01;  // of the spacing
inline constexpr double kMatchCarrierShare = 0.03;  // of the carrier count ...
inline constexpr int kMatchCarrierMin = 1;          // ... but at least this many
inline constexpr double kMatchBandSpacings = 1.0;   // band centre or edges, in spacings
inline constexpr int kMaxMatches = 3;

struct WaveformDifference {
  std::string
      field;  // "carrierCount", "centreHz", "lowestHz", "highestHz", "modulation", "pilotSymbolEvery", "edgePilots"
  nlohmann::json expected;  // the table's figure
  nlohmann::json measured;  // the estimate's
};

struct WaveformMatch {
  const WaveformEntry* entry = nullptr;
  double score = 0;  // 0..1: 1 when every figure agrees exactly
  std::vector<WaveformDifference> differences;
};

// The entries that fit, best first (equal scores in table order), at most
// kMaxMatches; empty when none fits. samplingFrequency in Hz.
std::vector<WaveformMatch> matchWaveforms(const BlindEstimate& estimate, double samplingFrequency,
                                          std::span<const WaveformEntry> table);

// [{name, score, differs: [{field, expected, measured}]}] of matchWaveforms.
nlohmann::json matchesJson(const std::vector<WaveformMatch>& matches);

}  // namespace ofdm
