// The estimate of what a signal is, on a few realistic transmitters that
// every build runs (the drawn table runs in the optimised builds): the band
// behind a clipper and a transmit filter, the pilot carriers apart, the frame
// of pilot symbols, the modulation; and the per-carrier list of the JSON.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <future>
#include <string>
#include <vector>

#include "estimate/blind_estimate.h"
#include "estimate/estimate_json.h"
#include "estimate/modulation.h"
#include "tests/estimate/estimate_cases.h"
#include "tests/estimate/signal_table.h"
#include "tools/synth.h"

namespace ofdm {
namespace {

struct Transmitter {
  const char* name;
  int rate;
  double usefulMs, guardShare;
  int first, last;
  SynthModulation modulation;
  int pilotEvery;
  bool edgePilots, txFilter;
  double clipDb;  // 0: none
  double snrDb;   // 0: no noise
  double echoMs;
};

SynthOptions optionsOf(const Transmitter& t) {
  SynthOptions o;
  o.rate = t.rate;
  o.useful = t.usefulMs * 1e-3 * t.rate;
  o.prefix = t.guardShare * o.useful;
  o.firstCarrier = t.first;
  o.lastCarrier = t.last;
  o.halfGrid = true;
  o.modulation = t.modulation;
  o.pilotEvery = t.pilotEvery;
  o.edgePilots = t.edgePilots;
  o.txFilter = t.txFilter;
  if (t.clipDb > 0.0) o.clipDb = t.clipDb;
  if (t.snrDb > 0.0) o.snrDb = t.snrDb;
  o.echoMs = t.echoMs;
  o.echoDb = -10.0;
  o.offset = 7.0;
  o.silence = 1000;
  o.symbols = static_cast<int>(4.0 * t.rate / (o.useful + o.prefix));
  return o;
}

TEST(SignalEstimate, RealisticTransmittersAreNamedRight) {
  const Transmitter kTransmitters[] = {
      {"coherent QPSK, pilots every 8 with edge pilots, filtered and clipped", 8000, 18.0, 1.0 / 9.0, 10, 26,
       SynthModulation::Qpsk, 8, true, true, 6.0, 20.0, 0.0},
      {"DBPSK behind a clipper and a filter, no noise: shoulders 25 dB down", 12000, 28.0, 1.0 / 7.0, 17, 32,
       SynthModulation::Dbpsk, 0, false, true, 6.0, 0.0, 0.0},
      {"8PSK, pilots every 5", 12000, 16.0, 0.375, 20, 46, SynthModulation::Psk8, 5, false, true, 8.0, 22.0, 0.0},
      {"16-QAM, pilots every 4 with edge pilots, 48000 Hz", 48000, 24.0, 1.0 / 9.0, 30, 90, SynthModulation::Qam16, 4,
       true, true, 7.0, 25.0, 0.5},
      {"pi/4-DQPSK with an echo", 16000, 22.5, 0.21, 12, 50, SynthModulation::Dqpsk, 0, false, false, 0.0, 15.0, 1.0},
      {"BPSK, pilots every 6", 22050, 20.0, 0.25, 25, 40, SynthModulation::Bpsk, 6, false, false, 0.0, 18.0, 0.0},
      {"D8PSK, filtered", 11025, 12.0, 0.2, 8, 30, SynthModulation::D8psk, 0, false, true, 9.0, 24.0, 0.0},
  };
  std::vector<std::future<std::pair<SynthTruth, EstimateOutcome>>> runs;
  for (const Transmitter& t : kTransmitters) {
    const SynthOptions o = optionsOf(t);
    ASSERT_FALSE(validate(o)) << t.name << ": " << *validate(o);
    runs.push_back(std::async(std::launch::async, [o] {
      const SynthResult r = synthesize(o);
      return std::make_pair(r.truth, estimateOfdm(toDoubles(r.samples), r.truth.rate));
    }));
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(kTransmitters[i].name);
    const auto [truth, out] = runs[i].get();
    ASSERT_TRUE(out.estimate) << out.reason;
    const SignalHits h = judgeSignal(truth, out);
    EXPECT_TRUE(h.useful && h.symbol && h.spacing && h.grid);
    EXPECT_TRUE(h.band) << out.estimate->firstCarrier << "-" << out.estimate->lastCarrier;
    EXPECT_TRUE(h.pilots);
    EXPECT_TRUE(h.frame) << out.estimate->pilotSymbolEvery.value_or(0);
    EXPECT_TRUE(h.modulation) << out.estimate->modulation;
    if (truth.pilotSymbolEvery > 0 && out.estimate->pilotSymbolEvery) {
      // The first pilot symbol is the first symbol of the signal.
      EXPECT_EQ(out.estimate->pilotSymbolOffset, 0);
    }
    EXPECT_GT(out.estimate->modulationConfidence, 0.5);
  }
}

// Short symbols with a pilot symbol every fourth: the pilots repeat whole at
// four symbol lengths (320 samples), and on short bursts that repetition
// correlates as strongly as the guards. It is the frame of the symbols, not
// a rival length: the symbols win and the confidence stays high.
TEST(SignalEstimate, PilotSymbolsRepeatingAreTheFrameNotTheUsefulLength) {
  std::vector<std::future<EstimateOutcome>> runs;
  for (std::uint64_t seed = 1; seed <= 10; ++seed) {
    SynthOptions o;
    o.rate = 8000;
    o.useful = 64;
    o.prefix = 16;
    o.firstCarrier = 6;
    o.lastCarrier = 20;
    o.pilotEvery = 4;
    o.symbols = 160;  // 1.6 s
    o.snrDb = 12.0;
    o.offset = -1.6;
    o.echoMs = 1.5;
    o.echoDb = -6.0;
    o.seed = seed;
    runs.push_back(std::async(std::launch::async, [o] { return estimateOfdm(toDoubles(synthesize(o).samples), 8000); }));
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE("seed " + std::to_string(i + 1));
    const EstimateOutcome out = runs[i].get();
    ASSERT_TRUE(out.estimate) << out.reason;
    EXPECT_NEAR(out.estimate->usefulLength, 64.0, 0.5);
    EXPECT_NEAR(out.estimate->symbolLength, 80.0, 1.0);
    EXPECT_EQ(out.estimate->pilotSymbolEvery.value_or(0), 4);
    EXPECT_GT(out.estimate->confidence, 0.5);
  }
}

// The frame is what random data would hardly repeat. DBPSK on four carriers
// has 16 patterns, and over 80 symbols some residue repeats closely by chance
// at nearly every pair; 66 carriers of QPSK never do, and pilot symbols every
// 12 on a short recording (51 symbols, 4 pilot pairs) are the frame.
TEST(SignalEstimate, TheFrameIsWhatRandomDataWouldHardlyRepeat) {
  struct Case {
    int first, last;
    SynthModulation modulation;
    int pilotEvery, symbols;
  };
  const Case kCases[] = {{14, 17, SynthModulation::Dbpsk, 0, 80}, {46, 111, SynthModulation::Qpsk, 12, 51}};
  std::vector<std::future<EstimateOutcome>> runs;
  for (const Case& c : kCases) {
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
      SynthOptions o;
      o.rate = 8000;
      o.useful = 199.25;
      o.prefix = 61.9;
      o.firstCarrier = c.first;
      o.lastCarrier = c.last;
      o.halfGrid = true;
      o.modulation = c.modulation;
      o.pilotEvery = c.pilotEvery;
      o.symbols = c.symbols;
      o.offset = 1.5;
      o.seed = seed;
      runs.push_back(std::async(std::launch::async, [o] { return estimateOfdm(toDoubles(synthesize(o).samples), 8000); }));
    }
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Case& c = kCases[i / 6];
    SCOPED_TRACE("carriers " + std::to_string(c.first) + "-" + std::to_string(c.last) + " seed " +
                 std::to_string(i % 6 + 1));
    const EstimateOutcome out = runs[i].get();
    ASSERT_TRUE(out.estimate) << out.reason;
    EXPECT_EQ(out.estimate->pilotSymbolEvery.value_or(0), c.pilotEvery);
  }
}

TEST(SignalEstimate, CarriersListTheBandAndThePilots) {
  Transmitter t{"", 8000, 18.0, 1.0 / 9.0, 10, 26, SynthModulation::Qpsk, 8, true, true, 6.0, 20.0, 0.0};
  const SynthResult r = synthesize(optionsOf(t));
  const EstimateOutcome out = estimateOfdm(toDoubles(r.samples), 8000);
  ASSERT_TRUE(out.estimate) << out.reason;
  const nlohmann::json plain = estimateJson(out, 8000);
  EXPECT_FALSE(plain["estimate"].contains("carriers"));
  EXPECT_EQ(plain["estimate"]["pilotSymbolEvery"], 8);
  EXPECT_EQ(plain["estimate"]["carrierCount"], 17);
  const nlohmann::json j = estimateJson(out, 8000, {true});
  const nlohmann::json& list = j["estimate"]["carriers"];
  ASSERT_EQ(list.size(), 19u);  // 17 data carriers and 2 edge pilots
  const double spacing = j["estimate"]["spacing"].get<double>();
  for (std::size_t i = 0; i < list.size(); ++i) {
    const nlohmann::json& c = list[i];
    const bool edge = i == 0 || i + 1 == list.size();
    EXPECT_EQ(c["pilot"].get<bool>(), edge) << c.dump();
    EXPECT_EQ(c["k"].get<int>(), list[0]["k"].get<int>() + static_cast<int>(i));
    EXPECT_NEAR(c["frequency"].get<double>(), (c["k"].get<int>() + 0.5) * 8000.0 / 144.0 + 7.0, 0.5);
    if (!edge) {
      EXPECT_EQ(c["modulation"], "qpsk");
      EXPECT_NEAR(c["powerDb"].get<double>(), 0.0, 3.0);
      EXPECT_LT(c["spread"].get<double>(), 15.0);
    } else {
      // On the pilot symbols only, one in 8: 9 dB under the data on average.
      EXPECT_NEAR(c["powerDb"].get<double>(), -9.0, 2.0);
    }
  }
  EXPECT_NEAR(spacing, 8000.0 / 144.0, 0.3);
}

// 8PSK in wide clusters (9 dB): every carrier's steps and its values against
// the pilots sit on the 8-point lattice, each carrier's lattice angle
// scattered by the noise of its mean to +-0.75 rad, so that few carriers alone
// look coherent. Over 50 carriers the angles line up far beyond chance: 8PSK.
// A differential band's lattices lie at each carrier's own start phase
// against the pilots, at angles spread over the circle: D8PSK.
TEST(SignalEstimate, ManyScatteredCarriersOnThePilotsLatticeAreCoherent) {
  const auto band = [](double angleOf(int)) {
    std::vector<CarrierJudgement> carriers(50);
    for (int c = 0; c < 50; ++c) {
      CarrierStats& st = carriers[static_cast<std::size_t>(c)].stats;
      st.steps = 140;
      st.step = {std::complex<double>(0.05, 0.0), {0.0, 0.04}, {-0.05, 0.0}, std::polar(0.3, 0.05 * std::sin(c))};
      st.against = {std::complex<double>(0.0, 0.05), {0.04, 0.0}, {0.0, -0.05}, std::polar(0.3, angleOf(c))};
      st.signalMoment = 1.0;
      st.signalShare = 0.8;
    }
    return judgeBand(carriers, true).modulation;
  };
  EXPECT_EQ(band([](int c) { return -0.75 + 1.5 * c / 49.0; }), CarrierClass::Psk8);
  EXPECT_EQ(band([](int c) { return 2.39996 * c; }), CarrierClass::D8psk);  // the golden angle: spread evenly
}

}  // namespace
}  // namespace ofdm
