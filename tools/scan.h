// ofdm-scan: every OFDM transmission in recordings of any length and in raw
// streams, as JSON Lines. The burst detector finds the stretches, their
// edges are refined to the sample, and each is named by the blind estimate
// made from a few seconds of its middle, on a thread of its own while the
// detector reads on. Streams: memory stays bounded whatever the length.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "input/stream_reader.h"

namespace ofdm {

// Samples of a burst kept for its estimate, at most: 30 s up to 16000 Hz,
// fewer seconds at higher rates, so that memory stays far below the
// scanner's bound.
inline constexpr long long kScanExcerptSamples = 480'000;
inline constexpr double kScanExcerptSeconds = 30.0;
// The estimate is made from this much of the middle of what was kept: a few
// seconds hold hundreds of symbols, enough for the useful length, the
// symbol and the carriers, and the estimate's cost grows with its length
// (a 30 s excerpt costs ten times a 3 s one and confirms no more bursts).
inline constexpr double kScanEstimateSeconds = 3.0;

struct ScanInput {
  std::string name;  // as given on the command line ("-" for standard input)
  std::unique_ptr<SampleStream> stream;
};

struct ScanSummary {
  long long samplesScanned = 0;  // at the recorded rate
  double secondsScanned = 0;
  int bursts = 0;
  int rejected = 0;  // stretches the detector saw that the estimate did not confirm
  std::string error;  // why the input ended early; empty when read to its end
};

// Scans one input; each burst found is handed to onBurst as its JSON object
// (file, start, end, ..., estimate) as soon as its end is certain. onProgress
// (may be empty) is called now and then with the samples read so far.
ScanSummary scanStream(const std::string& name, SampleStream& stream, int workers,
                       const std::function<void(const nlohmann::json&)>& onBurst,
                       const std::function<void(long long samplesRead)>& onProgress = {});

// The summary as the JSON object of the last line of an input.
nlohmann::json summaryJson(const std::string& name, const ScanSummary& s, const SampleStream* stream);

int runScan(int argc, char** argv);

}  // namespace ofdm
