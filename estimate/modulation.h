// What one carrier carries, from its symbol values: the class of its
// modulation and how tightly its points cluster.
#pragma once

#include <array>
#include <complex>
#include <optional>
#include <vector>
#include <string_view>

#include "estimate/carrier_values.h"
#include "estimate/frame.h"

namespace ofdm {

enum class CarrierClass { Dbpsk, Dqpsk, D8psk, Bpsk, Qpsk, Psk8, Qam16, Unknown };

// "dbpsk", "dqpsk", "d8psk", "bpsk", "qpsk", "8psk", "qam16", "unknown".
std::string_view carrierClassName(CarrierClass c);

// The figures a judgement rests on (see modulation.cpp).
struct CarrierStats {
  int steps = 0;                             // phase steps between data symbols
  std::array<std::complex<double>, 4> step{};     // mean u^M of the unit steps, M = 1, 2, 4, 8
  std::array<std::complex<double>, 4> against{};  // mean of (Z Z*pilot / |..|)^M, M = 1, 2, 4, 8; 0 without pilots
  double signalMoment = 2.0;                 // E|Z|^4 / (E|Z|^2)^2 of the signal, noise taken out
  double signalShare = 0;                    // 0..1
};

struct CarrierJudgement {
  CarrierClass modulation = CarrierClass::Unknown;
  CarrierStats stats;
  bool noiseLike = false;    // magnitudes of a sum of many products, not of a constellation
  bool unmodulated = false;  // a steady tone: every phase step the same
  // Degrees: the rms distance of the points from their lattice (of the phase
  // steps for a differential class, of the phases against the pilots' for a
  // coherent one; of the steps' fourth power, divided by 4, for the others).
  double spread = 0;
};

// Column `column` of cv. The pilot symbols of `frame`, when there is one, are
// left out of the data and serve as the phase reference that tells coherent
// from differential PSK (without one the two make the same signal for random
// data, and the class is the differential one). signalShare: the share of the
// carrier's power that is signal, not noise, 0..1, from its guard correlation.
CarrierJudgement judgeCarrier(const CarrierValues& cv, int column, const std::optional<PilotFrame>& frame,
                              double signalShare);

// The class of a band from its carriers' figures pooled: the lattice stands
// out of the noise over many carriers where it is lost on one (8PSK at
// 11 dB). confidence: the share of the carriers whose own class is the
// band's.
struct BandModulation {
  CarrierClass modulation = CarrierClass::Unknown;
  double confidence = 0;
};
BandModulation judgeBand(const std::vector<CarrierJudgement>& carriers, bool withPilots);

}  // namespace ofdm
