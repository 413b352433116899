// The blind estimate as the JSON object of ofdm-report --estimate.
#pragma once

#include <nlohmann/json.hpp>
#include <span>

#include "estimate/blind_estimate.h"
#include "estimate/waveform_table.h"

namespace ofdm {

struct EstimateJsonOptions {
  bool carriers = false;  // add the per-carrier list
  // The waveform table of `matches`; none: the built-in one.
  const std::vector<WaveformEntry>* waveforms = nullptr;
  // Threads of the estimate (estimateOfdm's workers); 0: workerCount().
  int workers = 0;
};

// {"estimate": {usefulLength, symbolLength, guardLength, usefulMs, symbolMs,
// spacing, symbolRate, gridOffset, firstCarrier, lastCarrier, carrierCount,
// lowestCarrierHz, highestCarrierHz, pilotCarriers, pilotSymbolEvery,
// pilotSymbolOffset, modulation, modulationConfidence, firstSymbolStart,
// samplesUsed, confidence, matches[, carriers]}}, or {"estimate": null,
// "estimateReason": "..."}. carriers: {k, frequency (Hz), powerDb (against
// the band's plateau), modulation, spread (degrees), pilot} per carrier of
// the band and per pilot carrier. matches: the waveforms of the table that
// fit (matchesJson).
nlohmann::json estimateJson(const EstimateOutcome& outcome, double samplingFrequency,
                            const EstimateJsonOptions& options = {});
nlohmann::json estimateJson(std::span<const double> samples, double samplingFrequency,
                            const EstimateJsonOptions& options = {});

}  // namespace ofdm
