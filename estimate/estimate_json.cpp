// The estimate's fields under their report names, with the derived ones
// (milliseconds, carrier frequencies) computed here and nowhere else.
#include "estimate/estimate_json.h"

namespace ofdm {

nlohmann::json estimateJson(const EstimateOutcome& outcome, double samplingFrequency) {
  nlohmann::json j;
  if (!outcome.estimate) {
    j["estimate"] = nullptr;
    j["estimateReason"] = outcome.reason;
    return j;
  }
  const BlindEstimate& e = *outcome.estimate;
  const double msPerSample = 1000.0 / samplingFrequency;
  nlohmann::json o;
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
  o["carrierCount"] = e.lastCarrier - e.firstCarrier + 1;
  o["lowestCarrierHz"] = (e.firstCarrier + e.gridOffset) * e.spacing;
  o["highestCarrierHz"] = (e.lastCarrier + e.gridOffset) * e.spacing;
  o["firstSymbolStart"] = e.firstSymbolStart;
  o["samplesUsed"] = e.samplesUsed;
  o["confidence"] = e.confidence;
  j["estimate"] = std::move(o);
  return j;
}

nlohmann::json estimateJson(std::span<const double> samples, double samplingFrequency) {
  return estimateJson(estimateOfdm(samples, samplingFrequency), samplingFrequency);
}

}  // namespace ofdm
