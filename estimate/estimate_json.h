// The blind estimate as the JSON object of ofdm-report --estimate.
#pragma once

#include <nlohmann/json.hpp>
#include <span>

#include "estimate/blind_estimate.h"

namespace ofdm {

// {"estimate": {usefulLength, symbolLength, guardLength, usefulMs, symbolMs,
// spacing, symbolRate, gridOffset, firstCarrier, lastCarrier, carrierCount,
// lowestCarrierHz, highestCarrierHz, firstSymbolStart, samplesUsed,
// confidence}}, or {"estimate": null, "estimateReason": "..."}.
nlohmann::json estimateJson(const EstimateOutcome& outcome, double samplingFrequency);
nlohmann::json estimateJson(std::span<const double> samples, double samplingFrequency);

}  // namespace ofdm
