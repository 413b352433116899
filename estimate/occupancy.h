// Which carriers of the grid make the band: those that carry the modulation,
// not merely power; and the pilot carriers beside or inside it.
#pragma once

#include <optional>
#include <vector>

#include "estimate/carrier_values.h"
#include "estimate/frame.h"
#include "estimate/modulation.h"

namespace ofdm {

inline constexpr double kBandBelowPlateauDb = 10.0;  // dB under the band's plateau: still a carrier

// Power levels of the grid: per column the mean power, and its power on the
// symbols in which it sounds against the others'.
struct Levels {
  std::vector<double> meanDb;         // dB, mean |Z|^2 over the symbols
  std::vector<double> activeDb;       // dB, mean |Z|^2 over the symbols in which it sounds
  std::vector<double> quietDb;        // dB, mean |Z|^2 over the others
  std::vector<double> soundingShare;  // 0..1, of the symbols
  double plateauDb = 0;               // dB, the median power of the strongest group of carriers
  bool byPilotFrame = false;          // sounding means: on the pilot symbols
};

// With a pilot frame, a carrier sounds on the pilot symbols (and is compared
// with itself on the others); without, on the symbols within 6 dB of its
// strongest.
Levels carrierLevels(const CarrierValues& cv, const std::optional<PilotFrame>& frame);

// A carrier that sounds on some symbols only (an edge pilot on the pilot
// symbols): its power is not in the band, whatever its level.
bool intermittent(const Levels& levels, int column);

// The contiguous run of columns at most kBandBelowPlateauDb under the
// plateau, steady, with the most power: [first, last], or first > last when
// there is none. The level alone: shoulders 16 dB and more down stay out.
struct ColumnRange {
  int first = 0, last = -1;
};
ColumnRange levelBand(const Levels& levels);

struct Band {
  ColumnRange data;           // columns of the data band
  std::vector<int> pilots;    // columns of the pilot carriers: intermittent, or steady tones, at the level of the band
  std::vector<CarrierJudgement> judgements;  // per column of the data band and of the pilots, else default
};

// The level band's ends trimmed while they carry no modulation (when the
// band has modulated carriers at all), its steady unmodulated tones and the
// intermittent carriers at its level reported apart as pilots.
Band decideBand(const CarrierValues& cv, const Levels& levels, const std::optional<PilotFrame>& frame,
                const std::vector<double>& signalShare);

}  // namespace ofdm
