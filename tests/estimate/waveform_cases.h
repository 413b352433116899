// What the waveform tests share: an entry of the table made as a real
// transmitter sends it (clipped, band-pass filtered, in noise), and the
// judgement whether the estimate names it first.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "estimate/waveform_match.h"
#include "estimate/waveform_table.h"
#include "tools/synth.h"

namespace ofdm {

// The entry at its usual rate, with the transmit filter and a 6 dB clipper,
// `seconds` of signal at 20 dB SNR after a short silence.
inline SynthOptions transmitterOf(const WaveformEntry& w, double seconds, std::uint64_t seed) {
  SynthOptions o;
  o.rate = w.rate;
  if (auto error = applyWaveform(w, o)) throw std::runtime_error(*error);
  o.txFilter = true;
  o.clipDb = 6.0;
  o.snrDb = 20.0;
  o.seed = seed;
  o.silence = o.rate / 10;
  o.symbols = static_cast<int>(seconds * o.rate / (o.useful + o.prefix));
  if (auto error = validate(o)) throw std::runtime_error(w.name + ": " + *error);
  return o;
}

// Two entries no estimate can tell apart: every figure it measures the same.
inline bool sameFigures(const WaveformEntry& a, const WaveformEntry& b) {
  return a.usefulMs == b.usefulMs && a.guardMs == b.guardMs && a.carriers == b.carriers && a.centreHz == b.centreHz &&
         a.lowestHz == b.lowestHz && a.highestHz == b.highestHz && a.modulation == b.modulation &&
         a.pilotSymbolEvery == b.pilotSymbolEvery && a.edgePilots == b.edgePilots;
}

// Whether `w` is named first: it leads the matches, or an entry with the
// very same figures does at the same score (table order breaks the tie).
inline bool matchedFirst(const std::vector<WaveformMatch>& matches, const WaveformEntry& w) {
  if (matches.empty()) return false;
  if (matches.front().entry->name == w.name) return true;
  for (const WaveformMatch& m : matches) {
    if (m.entry->name == w.name) return m.score == matches.front().score && sameFigures(*matches.front().entry, w);
  }
  return false;
}

}  // namespace ofdm
