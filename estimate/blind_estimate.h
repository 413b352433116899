// The blind estimate of an OFDM recording: useful length, symbol length, grid,
// carriers and where the symbols start, from the start of the recording (its
// first minute at most) and without any of the analyser's state. A pure kernel: samples and a rate in, a result
// out; no console, no files. Independent of the faithful analysis.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ofdm {

inline constexpr double kEstimateMaxSeconds = 60.0;  // s of the recording used, at most
// Samples used, at most, whatever the rate: 60 s at 48000 Hz. The working
// memory grows with the samples used (some 50 bytes each), so this bounds it
// at high rates (fewer seconds at 96000 or 192000 Hz) and for a rate field
// of any size.
inline constexpr long long kEstimateMaxSamples = 2'880'000;
inline constexpr double kEstimateMinUsefulMs = 2.0;   // ms, shortest useful length searched
inline constexpr double kEstimateMaxUsefulMs = 45.0;  // ms, longest useful length searched

struct BlindEstimate {
  double usefulLength = 0;  // samples, fractional
  double symbolLength = 0;  // samples, fractional, useful part plus guard
  double guardLength = 0;   // samples, symbolLength - usefulLength
  double spacing = 0;       // Hz, samplingFrequency / usefulLength
  double symbolRate = 0;    // Bd, samplingFrequency / symbolLength
  // Carriers at (k + gridOffset) * spacing, -0.25 < gridOffset <= 0.75: the
  // offset from the nearer of the two grids, k * spacing and (k + 0.5) *
  // spacing, so that k counts carriers as the channel numbers of the
  // analyser's grid do (it takes the half grid when cos(2 pi gridOffset) <= 0).
  double gridOffset = 0;
  int firstCarrier = 0;  // k of the lowest carrier found
  int lastCarrier = 0;   // k of the highest carrier found
  double firstSymbolStart =
      0;  // samples from the start of the recording, where the guard of the first whole symbol begins
  long long samplesUsed = 0;  // samples the estimate looked at
  int decimation = 1;         // D: the searches ran at the rate / D, on the occupied band moved down
  double confidence = 0;      // 0..1: 1 - (runner-up score / winner score)
  double score = 0;           // 0..1: the guard correlation of the winner less its correlation across symbol edges
  // Carriers k that sound on some symbols only (edge pilots) or carry a
  // steady tone, beside or inside the band; not counted in the band.
  std::vector<int> pilotCarriers;
  std::optional<int> pilotSymbolEvery;  // a pilot symbol every N symbols
  int pilotSymbolOffset = 0;            // symbols from the one at firstSymbolStart to the first pilot symbol
  // The class most carriers of the band carry ("dbpsk", "dqpsk", "d8psk",
  // "bpsk", "qpsk", "8psk", "qam16" or "unknown") and the share that does.
  std::string modulation = "unknown";
  double modulationConfidence = 0;
  struct Carrier {
    int k = 0;
    double powerDb = 0;  // dB, against the band's plateau
    std::string modulation;
    double spread = 0;  // degrees
    bool pilot = false;
  };
  std::vector<Carrier> carriers;  // the band's carriers and the pilot carriers, by k
  int symbolsMeasured = 0;        // symbols whose values were judged
};

struct EstimateOutcome {
  std::optional<BlindEstimate> estimate;  // none when the recording holds no OFDM signal
  std::string reason;                     // why there is no estimate; empty otherwise
};

// The samples the estimate uses from a recording at samplingFrequency (Hz):
// the first ones, at most kEstimateMaxSeconds and kEstimateMaxSamples of them;
// 0 for a rate that is not positive. A reader may stop after these.
long long estimateSampleLimit(double samplingFrequency);

// samplingFrequency in Hz, > 0. Samples at any scale (the estimate is
// scale-free); only the first estimateSampleLimit(samplingFrequency) are used.
// workers: threads the estimate may use, the calling one included; 0 takes
// workerCount() (core/ordered_workers.h). A caller that runs several
// estimates at once gives each its share. The answer is the same, bit for
// bit, for any count. bandLimit: the searches may run on the occupied band,
// decimated (estimate/band_limit.h); false keeps them at the full rate.
// wholeSymbolFit: the useful length refined by a fit of whole symbols where
// few carriers or the guard fit leave it uncertain; false keeps the guard
// fit's (a caller that needs the length to a sample, not a fraction).
EstimateOutcome estimateOfdm(std::span<const double> samples, double samplingFrequency, int workers = 0,
                             bool bandLimit = true, bool wholeSymbolFit = true);

}  // namespace ofdm
