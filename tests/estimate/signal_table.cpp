/*
 * Builds random but reproducible transmitter settings from a seed, scores an estimate against the
 * synthesizer's truth, and formats a miss as text. The three functions share no state: a case's
 * options go to the synthesizer, its truth and the estimate's outcome go to the judge, and the
 * case and outcome go to the description. Timing is scored with tolerances, while band, pilots,
 * frame and modulation must match exactly after carrier numbers are converted to the estimate's
 * own grid.
 */
#include "tests/estimate/signal_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "tests/estimate/estimate_cases.h"

namespace ofdm {

SignalCase drawSignalCase(std::uint64_t seed) {
  static constexpr int kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
  static constexpr SynthModulation kWithPilots[] = {SynthModulation::Dbpsk, SynthModulation::Dqpsk,
                                                    SynthModulation::D8psk, SynthModulation::Bpsk,
                                                    SynthModulation::Qpsk,  SynthModulation::Psk8,
                                                    SynthModulation::Qam16};
  static constexpr SynthModulation kWithout[] = {SynthModulation::Dbpsk, SynthModulation::Dqpsk,
                                                 SynthModulation::D8psk, SynthModulation::Qam16};
  // All values come from this one sequence, so adding, removing or reordering a draw changes what
  // later draws give for the same seed.
  Draw d(seed);
  SignalCase c;
  SynthOptions& o = c.options;
  o.seed = seed;
  o.rate = kRates[d.pick(9)];
  o.useful = d.between(4.0, 40.0) * 1e-3 * o.rate;
  o.prefix = d.between(1.0 / 16.0, 1.0 / 3.0) * o.useful;
  const double spacing = o.rate / o.useful;  // Hz
  o.halfGrid = d.uniform() < 0.5;
  o.offset = d.between(-30.0, 30.0);
  const double lowest = d.between(300.0, 1500.0);  // Hz
  o.firstCarrier = std::max(2, static_cast<int>(std::ceil(lowest / spacing)));
  // Carriers that fit below 0.45 of the rate with 30 Hz spared for the offset. At 8000 Hz with 250
  // Hz spacing and first carrier 2: floor(3570 / 250) = 14, so room is 10.
  const int room = static_cast<int>(std::floor((0.45 * o.rate - 30.0) / spacing)) - o.firstCarrier - 2;
  // Uniform in the logarithm, so small counts are as well covered as large ones: half the draws
  // fall below about 17.
  const int wanted = static_cast<int>(std::lround(std::exp(d.between(std::log(3.0), std::log(100.0)))));
  // The inner max keeps the upper bound at 3 or more, since std::clamp is undefined when its
  // bounds cross.
  o.lastCarrier = o.firstCarrier + std::clamp(wanted, 3, std::max(3, room)) - 1;
  if (d.uniform() < 0.5) {
    o.txFilter = true;
    o.clipDb = d.between(4.0, 10.0);
  }
  const bool pilots = d.uniform() < 0.5;
  if (pilots) {
    o.pilotEvery = 4 + d.pick(13);
    o.edgePilots = d.uniform() < 0.5;
    o.modulation = kWithPilots[d.pick(7)];
  } else {
    o.modulation = kWithout[d.pick(4)];
  }
  if (d.uniform() < 0.8) o.snrDb = d.between(8.0, 30.0);
  if (d.uniform() < 0.4) {
    o.echoMs = d.between(0.1, 2.0);
    o.echoDb = d.between(-20.0, -6.0);
  }
  c.signalSeconds = d.between(2.0, 8.0);
  o.silence = static_cast<int>(d.between(0.0, 1.0) * o.rate);
  o.symbols = static_cast<int>(c.signalSeconds * o.rate / (o.useful + o.prefix));
  return c;
}

SignalHits judgeSignal(const SynthTruth& t, const EstimateOutcome& out) {
  SignalHits h;
  if (!out.estimate) return h;
  const BlindEstimate& e = *out.estimate;
  h.found = true;
  const double spacing = t.rate / t.useful;
  const TimingHits timing = judgeTiming(t, e);
  h.useful = timing.useful;
  h.symbol = timing.symbol;
  h.spacing = timing.spacing;
  h.grid = timing.grid;
  // The truth's carrier k as the estimate counts it.
  const auto estimatedK = [&](int k) {
    // With spacing 50 Hz, shift 0.5 and offset 30 Hz, carrier 12 lies at 655 Hz. An estimate with
    // grid offset 0.1 counts it as 13, so raw indices cannot be compared.
    const double hz = (k + t.channelShift) * spacing + t.offset;
    return static_cast<int>(std::lround(hz / e.spacing - e.gridOffset));
  };
  h.band = e.firstCarrier == estimatedK(t.firstCarrier) && e.lastCarrier == estimatedK(t.lastCarrier);
  std::set<int> truthPilots;
  for (int k : t.pilotCarriers) truthPilots.insert(estimatedK(k));
  // Sets ignore order, and a surplus pilot fails just like a missing one; two empty sets count as
  // a hit.
  h.pilots = truthPilots == std::set<int>(e.pilotCarriers.begin(), e.pilotCarriers.end());
  // Without pilot symbols in the truth, the estimate must leave the field unset to score.
  h.frame = t.pilotSymbolEvery > 0 ? e.pilotSymbolEvery == t.pilotSymbolEvery : !e.pilotSymbolEvery.has_value();
  h.modulation = e.modulation == modulationName(t.modulation);
  return h;
}

std::string describeMiss(const SignalCase& c, const EstimateOutcome& out) {
  const SynthOptions& o = c.options;
  char line[600];
  // Unset options print as clip 0.0 and snr 99.0.
  std::snprintf(line, sizeof line,
                "seed %llu: rate %d useful %.2f prefix %.2f carriers %d-%d%s offset %.1f %s pilots %d%s%s clip %.1f "
                "echo %.2f ms %.1f dB snr %.1f | ",
                static_cast<unsigned long long>(o.seed), o.rate, o.useful, o.prefix, o.firstCarrier, o.lastCarrier,
                o.halfGrid ? " half" : "", o.offset, std::string(modulationName(o.modulation)).c_str(), o.pilotEvery,
                o.edgePilots ? " edge" : "", o.txFilter ? " filter" : "", o.clipDb.value_or(0.0), o.echoMs, o.echoDb,
                o.snrDb.value_or(99.0));
  // Copied out because the buffer is reused for each later piece.
  std::string s = line;
  if (!out.estimate) return s + "null: " + out.reason;
  const BlindEstimate& e = *out.estimate;
  std::snprintf(line, sizeof line, "useful %.2f symbol %.2f grid %.3f carriers %d-%d pilots", e.usefulLength,
                e.symbolLength, e.gridOffset, e.firstCarrier, e.lastCarrier);
  s += line;
  for (int k : e.pilotCarriers) {
    std::snprintf(line, sizeof line, " %d", k);
    s += line;
  }
  std::snprintf(line, sizeof line, " every %d %s (%.2f)", e.pilotSymbolEvery.value_or(0), e.modulation.c_str(),
                e.modulationConfidence);
  return s + line;
}

}  // namespace ofdm
