// The estimate's fields under their report names, with the derived ones
// (milliseconds, carrier frequencies) computed here and nowhere else.
#include "estimate/estimate_json.h"

#include <algorithm>

#include "estimate/waveform_match.h"

namespace ofdm {

// Turns an estimate outcome into the report's JSON object: a failed one becomes a null estimate
// with its reason, a successful one an object of copied and derived fields. The derived values all
// come from the sampling frequency, the grid offset and the carrier spacing. The overload for raw
// samples runs the estimate first and then passes through here, so both give the same layout.
nlohmann::json estimateJson(const EstimateOutcome& outcome, double samplingFrequency,
                            const EstimateJsonOptions& options) {
  nlohmann::json j;
  if (!outcome.estimate) {
    j["estimate"] = nullptr;
    j["estimateReason"] = outcome.reason;
    return j;
  }
  const BlindEstimate& e = *outcome.estimate;
  const double msPerSample = 1000.0 / samplingFrequency;
  // With a grid offset of 0.5 and a spacing of 50 Hz, k = 10 gives 525 Hz.
  const auto hz = [&e](int k) { return (k + e.gridOffset) * e.spacing; };
  // Pilots can lie outside the band, so only those within it may be taken off the carrier count.
  const auto inBandPilots = std::count_if(e.pilotCarriers.begin(), e.pilotCarriers.end(),
                                          [&e](int k) { return k >= e.firstCarrier && k <= e.lastCarrier; });
  nlohmann::json o;
  // nlohmann::json sorts an object's keys, so the order of these assignments does not show in the
  // output.
  o["usefulLength"] = e.usefulLength;
  o["symbolLength"] = e.symbolLength;
  o["guardLength"] = e.guardLength;
  o["usefulMs"] = e.usefulLength * msPerSample;
  o["symbolMs"] = e.symbolLength * msPerSample;
  o["spacing"] = e.spacing;
  o["symbolRate"] = e.symbolRate;
  o["gridOffset"] = e.gridOffset;
  o["firstCarrier"] = e.firstCarrier;
  o["lastCarrier"] = e.lastCarrier;
  // Data carriers only: a band of 10 to 20 with one pilot inside gives 10.
  o["carrierCount"] = e.lastCarrier - e.firstCarrier + 1 - inBandPilots;
  o["lowestCarrierHz"] = hz(e.firstCarrier);
  o["highestCarrierHz"] = hz(e.lastCarrier);
  o["pilotCarriers"] = e.pilotCarriers;
  // Both pilot symbol keys are present even without a pilot symbol period, then as null, since an
  // offset means nothing alone.
  o["pilotSymbolEvery"] = e.pilotSymbolEvery ? nlohmann::json(*e.pilotSymbolEvery) : nlohmann::json(nullptr);
  o["pilotSymbolOffset"] = e.pilotSymbolEvery ? nlohmann::json(e.pilotSymbolOffset) : nlohmann::json(nullptr);
  o["modulation"] = e.modulation;
  o["modulationConfidence"] = e.modulationConfidence;
  o["firstSymbolStart"] = e.firstSymbolStart;
  o["samplesUsed"] = e.samplesUsed;
  o["confidence"] = e.confidence;
  o["matches"] = matchesJson(
      matchWaveforms(e, samplingFrequency, options.waveforms ? *options.waveforms : builtInWaveforms()));
  if (options.carriers) {
    // An explicit array, so that an empty carrier list is written as [] and not null.
    nlohmann::json list = nlohmann::json::array();
    for (const BlindEstimate::Carrier& c : e.carriers) {
      list.push_back({{"k", c.k},
                      {"frequency", hz(c.k)},
                      {"powerDb", c.powerDb},
                      {"modulation", c.modulation},
                      {"spread", c.spread},
                      {"pilot", c.pilot}});
    }
    o["carriers"] = std::move(list);
  }
  j["estimate"] = std::move(o);
  return j;
}

// Only this overload reads options.workers.
nlohmann::json estimateJson(std::span<const double> samples, double samplingFrequency,
                            const EstimateJsonOptions& options) {
  return estimateJson(estimateOfdm(samples, samplingFrequency, options.workers), samplingFrequency, options);
}

}  // namespace ofdm
