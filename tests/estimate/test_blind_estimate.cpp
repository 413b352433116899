// The blind estimate on synthesized recordings drawn across the ranges it is
// meant for, on recordings that hold no OFDM signal, and its JSON form.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "estimate/blind_estimate.h"
#include "tests/estimate/estimate_cases.h"
#include "estimate/estimate_json.h"
#include "estimate/fft.h"
#include "estimate/waveform_table.h"
#include "tools/report.h"
#include "tools/synth.h"

namespace ofdm {
namespace {

constexpr double kTwoPi = 6.283185307179586;

struct TableCase {
  SynthOptions options;
  double signalSeconds = 0;  // s
  bool easy = false;         // SNR >= 10 dB, no echo, guard >= 1/8 of the useful part
};

// One recording per seed, drawn across: rates 8000..48000 Hz, useful part 4 to
// 40 ms (fractional in samples), guard 1/16 to 1/3, 3 to 100 carriers from a
// few hundred hertz up, both grids, offsets within +-30 Hz, every modulation,
// pilots in half the cases, an echo of up to 2 ms at -6 dB or weaker in 40 %,
// SNR 5 to 30 dB or none, 2 to 10 s of signal after up to 1 s of silence.
TableCase drawCase(std::uint64_t seed) {
  static constexpr int kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
  static constexpr SynthModulation kModulations[] = {SynthModulation::Dbpsk, SynthModulation::Dqpsk,
                                                     SynthModulation::D8psk, SynthModulation::Qam16,
                                                     SynthModulation::Apsk16};
  Draw d(seed);
  TableCase c;
  SynthOptions& o = c.options;
  o.seed = seed;
  o.rate = kRates[d.pick(9)];
  o.useful = d.between(4.0, 40.0) * 1e-3 * o.rate;
  const double guard = d.between(1.0 / 16.0, 1.0 / 3.0);
  o.prefix = guard * o.useful;
  const double spacing = o.rate / o.useful;  // Hz
  o.halfGrid = d.uniform() < 0.5;
  o.offset = d.between(-30.0, 30.0);
  const double lowest = d.between(300.0, 1500.0);  // Hz
  o.firstCarrier = std::max(1, static_cast<int>(std::ceil(lowest / spacing)));
  const int room = static_cast<int>(std::floor((0.45 * o.rate - 30.0) / spacing)) - o.firstCarrier - 1;
  const int wanted = static_cast<int>(std::lround(std::exp(d.between(std::log(3.0), std::log(100.0)))));
  o.lastCarrier = o.firstCarrier + std::clamp(wanted, 3, std::max(3, room)) - 1;
  o.modulation = kModulations[d.pick(5)];
  const bool noisy = d.uniform() < 0.8;
  if (noisy) o.snrDb = d.between(5.0, 30.0);
  if (d.uniform() < 0.5) o.pilotEvery = 4 + d.pick(13);
  const bool echo = d.uniform() < 0.4;
  if (echo) {
    o.echoMs = d.between(0.1, 2.0);
    o.echoDb = d.between(-20.0, -6.0);
  }
  c.signalSeconds = d.between(2.0, 10.0);
  o.silence = static_cast<int>(d.between(0.0, 1.0) * o.rate);
  o.symbols = static_cast<int>(c.signalSeconds * o.rate / (o.useful + o.prefix));
  c.easy = (!o.snrDb || *o.snrDb >= 10.0) && !echo && guard >= 1.0 / 8.0;
  return c;
}

struct Hits {
  bool found = false, useful = false, symbol = false, spacing = false, grid = false, lowest = false, highest = false;
  bool all() const { return found && useful && symbol && spacing && grid && lowest && highest; }
};

Hits judge(const SynthTruth& t, const EstimateOutcome& out) {
  Hits h;
  if (!out.estimate) return h;
  const BlindEstimate& e = *out.estimate;
  h.found = true;
  const double spacing = t.rate / t.useful;
  const TimingHits timing = judgeTiming(t, e);
  h.useful = timing.useful;
  h.symbol = timing.symbol;
  h.spacing = timing.spacing;
  h.grid = timing.grid;
  const double lowest = (t.firstCarrier + t.channelShift) * spacing + t.offset;
  const double highest = (t.lastCarrier + t.channelShift) * spacing + t.offset;
  h.lowest = std::abs((e.firstCarrier + e.gridOffset) * e.spacing - lowest) <= 0.5 * spacing;
  h.highest = std::abs((e.lastCarrier + e.gridOffset) * e.spacing - highest) <= 0.5 * spacing;
  return h;
}

// The whole table in the optimised builds; its first cases under the
// sanitizers, where each recording costs some fifty times as much.
#ifdef OFDM_FEW_TABLE_CASES
constexpr int kTableCases = 8;
#else
constexpr int kTableCases = 48;
#endif

struct TableRun {
  TableCase table;
  SynthResult recording;
  EstimateOutcome outcome;
};

// The table, synthesized and estimated once for the tests that use it.
const std::vector<TableRun>& tableRuns() {
  static const std::vector<TableRun> runs = [] {
    std::vector<TableCase> cases;
    for (int i = 0; i < kTableCases; ++i) cases.push_back(drawCase(1000 + i));
    std::vector<std::future<TableRun>> futures;
    for (const TableCase& c : cases) {
      if (validate(c.options)) throw std::runtime_error("table case " + std::to_string(c.options.seed) + " invalid");
      futures.push_back(std::async(std::launch::async, [c] {
        SynthResult r = synthesize(c.options);
        EstimateOutcome out = estimateOfdm(toDoubles(r.samples), r.truth.rate);
        return TableRun{c, std::move(r), std::move(out)};
      }));
    }
    std::vector<TableRun> out;
    for (auto& f : futures) out.push_back(f.get());
    return out;
  }();
  return runs;
}

TEST(BlindEstimate, GoalTableAcrossTheRanges) {
  const std::vector<TableRun>& runs = tableRuns();
  const int kCases = kTableCases;
  int found = 0, useful = 0, symbol = 0, spacing = 0, grid = 0, lowest = 0, highest = 0, all = 0, easyMisses = 0;
  for (int i = 0; i < kCases; ++i) {
    const SynthTruth& truth = runs[i].recording.truth;
    const EstimateOutcome& out = runs[i].outcome;
    const Hits h = judge(truth, out);
    found += h.found;
    useful += h.useful;
    symbol += h.symbol;
    spacing += h.spacing;
    grid += h.grid;
    lowest += h.lowest;
    highest += h.highest;
    all += h.all();
    const SynthOptions& o = runs[i].table.options;
    if (!h.all()) {
      std::printf(
          "miss seed %llu: rate %d useful %.2f prefix %.2f carriers %d-%d%s offset %.1f pilots %d echo %.2f ms %.1f dB "
          "snr %s %s | ",
          static_cast<unsigned long long>(o.seed), o.rate, o.useful, o.prefix, o.firstCarrier, o.lastCarrier,
          o.halfGrid ? " half" : "", o.offset, o.pilotEvery, o.echoMs, o.echoDb,
          o.snrDb ? std::to_string(*o.snrDb).c_str() : "none", std::string(modulationName(o.modulation)).c_str());
      if (out.estimate) {
        const BlindEstimate& e = *out.estimate;
        std::printf("est useful %.2f symbol %.2f grid %.3f carriers %d-%d conf %.2f\n", e.usefulLength, e.symbolLength,
                    e.gridOffset, e.firstCarrier, e.lastCarrier, e.confidence);
      } else {
        std::printf("null: %s\n", out.reason.c_str());
      }
    }
    if (runs[i].table.easy && !h.all()) {
      ++easyMisses;
      std::printf("  (an easy case: SNR >= 10 dB, no echo, guard >= 1/8)\n");
    }
  }
  std::printf(
      "hits of %d: found %d, useful %d, symbol %d, spacing %d, gridOffset %d, lowest %d, highest %d; all fields %d\n",
      kCases, found, useful, symbol, spacing, grid, lowest, highest, all);
  std::printf("easy cases missed: %d\n", easyMisses);
  // The goal: every field right on 95 % of the table and on every easy case.
  EXPECT_GE(all, 0.95 * kCases);
  EXPECT_EQ(easyMisses, 0);
}

// The faithful analysis on the same table, through the report's own path
// (a wave file, every question answered "go on"): its acfLag, baudLength and
// channelShift against the estimate's useful length, symbol length and grid.
TEST(BlindEstimate, RightOnAtLeastAsManyTableCasesAsTheFaithfulAnalysis) {
  const std::vector<TableRun>& runs = tableRuns();
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("ofdm-estimate-table-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Each analysis has its own state and file.
  std::vector<std::future<nlohmann::json>> analyses;
  for (const TableRun& run : runs) {
    analyses.push_back(std::async(std::launch::async, [&run, &dir] {
      const SynthTruth& t = run.recording.truth;
      const std::string file = (dir / ("seed" + std::to_string(t.seed) + ".wav")).string();
      writeWav(file, t.rate, run.recording.samples);
      nlohmann::json j = analyseRecordingFile(file, {});
      std::filesystem::remove(file);
      return j;
    }));
  }
  int faithful = 0, estimate = 0, acfLag = 0, baudLength = 0, channelShift = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const SynthTruth& t = runs[i].recording.truth;
    const Hits h = judge(t, runs[i].outcome);
    estimate += h.found && h.useful && h.symbol && h.grid;
    const nlohmann::json j = analyses[i].get();
    const bool analysed = !j.contains("error");
    // The analysis measures in samples of the rate it analyses, which is
    // the recorded rate divided by the loader's decimation factor.
    const double factor =
        analysed ? j.at("recordedSamplingFrequency").get<double>() / j.at("samplingFrequency").get<double>() : 1;
    const bool lag = analysed && std::abs(j.at("acfLag").get<double>() * factor - t.useful) <= 0.5 * factor;
    const bool baud = analysed && std::abs(j.at("baudLength").get<double>() * factor - t.symbol) <= 1.0 * factor;
    const bool shift = analysed && j.at("channelShift").get<double>() == t.channelShift;
    acfLag += lag;
    baudLength += baud;
    channelShift += shift;
    faithful += lag && baud && shift;
  }
  std::filesystem::remove_all(dir);
  std::printf("faithful analysis of %zu: acfLag %d, baudLength %d, channelShift %d\n", runs.size(), acfLag, baudLength,
              channelShift);
  std::printf("right of %zu (useful length, symbol length, grid): faithful analysis %d, estimate %d\n", runs.size(),
              faithful, estimate);
  EXPECT_GE(estimate, faithful);
  // The table's carrier offsets, echoes and noise defeat the faithful
  // analysis on most cases (it is right on a handful): the comparison means
  // something only while the estimate keeps its own figure.
  EXPECT_GE(estimate, static_cast<int>(runs.size()) * 9 / 10);
}

}  // namespace
}  // namespace ofdm

namespace ofdm {
namespace {

// Recordings that hold no OFDM signal, 4 s each.
enum class NoSignal {
  WhiteNoise,
  ColouredNoise,
  Tone,
  TwoToneFsk,
  ContinuousPhaseFsk,
  FskOnTheGrid,
  ClicksInSilence,
  Mfsk32,
  SpeechLikeNoise,
  OfdmWithoutGuard
};

std::vector<double> noSignalRecording(NoSignal kind, int rate, std::uint64_t seed) {
  Draw d(seed);
  const auto n = static_cast<std::size_t>(4 * rate);
  std::vector<double> x(n, 0.0);
  const auto gaussian = [&d] {
    const double u1 = 1.0 - d.uniform(), u2 = d.uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(kTwoPi * u2);
  };
  switch (kind) {
    case NoSignal::WhiteNoise:
      for (auto& v : x) v = 3000.0 * gaussian();
      break;
    case NoSignal::ColouredNoise: {
      // A resonator at 1500 Hz, pole radius 0.98: a band of some 50 Hz.
      const double r = 0.98, w = kTwoPi * 1500.0 / rate;
      double y1 = 0.0, y2 = 0.0;
      for (auto& v : x) {
        const double y = gaussian() + 2.0 * r * std::cos(w) * y1 - r * r * y2;
        y2 = y1;
        y1 = y;
        v = 300.0 * y;
      }
      break;
    }
    case NoSignal::Tone:
      for (std::size_t i = 0; i < n; ++i) x[i] = 8000.0 * std::cos(kTwoPi * 1234.5 * i / rate) + 30.0 * gaussian();
      break;
    case NoSignal::TwoToneFsk:
    case NoSignal::ContinuousPhaseFsk: {
      // 170 Hz shift at 45.45 Bd around 1500 Hz, as radio teletype; the first
      // with a fresh phase every bit.
      const double bit = rate / 45.45;  // samples
      double phase = 0.0;
      int tone = 0;
      for (std::size_t i = 0; i < n; ++i) {
        if (i == 0 || std::floor(i / bit) != std::floor((i - 1) / bit)) {
          tone = d.uniform() < 0.5 ? 0 : 1;
          if (kind == NoSignal::TwoToneFsk) phase = kTwoPi * d.uniform();
        }
        phase += kTwoPi * (1415.0 + 170.0 * tone) / rate;
        x[i] = 8000.0 * std::cos(phase) + 30.0 * gaussian();
      }
      break;
    }
    case NoSignal::FskOnTheGrid: {
      // 1000 and 1500 Hz at 200 Bd, continuous phase: the tones lie on the
      // grid of a 5 ms "symbol", so the bit passes for a symbol of three
      // carriers, one sounding at a time.
      const double bit = rate / 200.0;  // samples
      double phase = 0.0;
      int tone = 0;
      for (std::size_t i = 0; i < n; ++i) {
        if (i == 0 || std::floor(i / bit) != std::floor((i - 1) / bit)) tone = d.uniform() < 0.5 ? 0 : 1;
        phase += kTwoPi * (tone == 0 ? 1000.0 : 1500.0) / rate;
        x[i] = 8000.0 * std::cos(phase) + 30.0 * gaussian();
      }
      break;
    }
    case NoSignal::Mfsk32: {
      // 32 tones 15.625 Hz apart from 1000 Hz at 15.625 Bd, one at a time,
      // continuous phase, as MFSK32-style keyboard modes.
      const double symbol = rate / 15.625;  // samples
      double phase = 0.0;
      int tone = 0;
      for (std::size_t i = 0; i < n; ++i) {
        if (i == 0 || std::floor(i / symbol) != std::floor((i - 1) / symbol)) tone = d.pick(32);
        phase += kTwoPi * (1000.0 + 15.625 * tone) / rate;
        x[i] = 8000.0 * std::cos(phase) + 30.0 * gaussian();
      }
      break;
    }
    case NoSignal::SpeechLikeNoise: {
      // Noise through two formant resonators (500 and 1500 Hz), its level
      // switched at a syllable rate of 4 Hz.
      double a1 = 0.0, a2 = 0.0, b1 = 0.0, b2 = 0.0;
      const double r = 0.95, w1 = kTwoPi * 500.0 / rate, w2 = kTwoPi * 1500.0 / rate;
      double level = 1.0;
      for (std::size_t i = 0; i < n; ++i) {
        if (i % static_cast<std::size_t>(rate / 4) == 0) level = 0.2 + d.uniform();
        const double e = gaussian();
        const double a = e + 2.0 * r * std::cos(w1) * a1 - r * r * a2;
        const double b = e + 2.0 * r * std::cos(w2) * b1 - r * r * b2;
        a2 = a1;
        a1 = a;
        b2 = b1;
        b1 = b;
        x[i] = level * 200.0 * (a + 0.5 * b);
      }
      break;
    }
    case NoSignal::OfdmWithoutGuard: {
      // Symbols without a cyclic prefix: nothing repeats inside a symbol.
      SynthOptions o;
      o.rate = rate;
      o.useful = 0.02 * rate;
      o.prefix = 0.0;
      o.firstCarrier = static_cast<int>(600.0 / 50.0);
      o.lastCarrier = o.firstCarrier + 40;
      o.seed = seed;
      o.snrDb = 25.0;
      o.silence = 0;
      o.symbols = static_cast<int>(4.0 * rate / o.useful);
      const SynthResult r = synthesize(o);
      x.assign(r.samples.begin(), r.samples.end());
      break;
    }
    case NoSignal::ClicksInSilence:
      for (int c = 0; c < 20; ++c) {
        const auto at = static_cast<std::size_t>(d.uniform() * (n - 8));
        for (int i = 0; i < 8; ++i) x[at + i] = (i % 2 ? -1.0 : 1.0) * 20000.0 * std::exp(-i / 2.0);
      }
      break;
  }
  return x;
}

TEST(BlindEstimate, RecordingsWithoutOfdmHaveNoEstimate) {
  const struct {
    NoSignal kind;
    const char* name;
  } kinds[] = {{NoSignal::WhiteNoise, "white noise"},
               {NoSignal::ColouredNoise, "coloured noise"},
               {NoSignal::Tone, "single tone"},
               {NoSignal::TwoToneFsk, "two-tone FSK"},
               {NoSignal::ContinuousPhaseFsk, "continuous-phase FSK"},
               {NoSignal::FskOnTheGrid, "FSK whose tones lie on a grid"},
               {NoSignal::ClicksInSilence, "clicks in silence"},
               {NoSignal::Mfsk32, "MFSK with 32 tones"},
               {NoSignal::SpeechLikeNoise, "speech-like coloured noise"},
               {NoSignal::OfdmWithoutGuard, "OFDM without a guard"}};
  struct Run {
    std::string name;
    std::future<EstimateOutcome> outcome;
  };
  std::vector<Run> runs;
  for (const auto& k : kinds) {
    for (int rate : {8000, 48000}) {
      for (std::uint64_t seed : {1, 2}) {
        const auto kind = k.kind;
        runs.push_back({std::string(k.name) + " at " + std::to_string(rate) + " Hz, seed " + std::to_string(seed),
                        std::async(std::launch::async, [kind, rate, seed] {
                          return estimateOfdm(noSignalRecording(kind, rate, seed), rate);
                        })});
      }
    }
  }
  for (Run& r : runs) {
    SCOPED_TRACE(r.name);
    const EstimateOutcome out = r.outcome.get();
    EXPECT_FALSE(out.estimate.has_value()) << "useful " << out.estimate->usefulLength;
    EXPECT_FALSE(out.reason.empty());
    if (r.name.rfind("OFDM without a guard", 0) == 0) {
      EXPECT_EQ(out.reason.rfind("no cyclic prefix: ", 0), 0u) << out.reason;
    }
  }
}

// Too few symbols for a long useful part (18 of 1152 samples): the lag
// products are mostly noise, and a spurious peak wins now and then. Such a
// recording gets no estimate, or a right one, or one whose confidence says it
// is in doubt; never a wrong one that looks trustworthy. Among the spurious
// peaks: one whose fit drifts up to the period (a guard of a sample or two),
// and one whose fit of whole symbols lies far from the guard fit.
TEST(BlindEstimate, TooFewSymbolsGiveNoConfidentWrongEstimate) {
  constexpr double kTrustworthy = 0.3;
  const WaveformEntry* w = findWaveform("drm-ham-a-2k3");
  ASSERT_NE(w, nullptr);
  std::vector<std::future<std::pair<SynthTruth, EstimateOutcome>>> runs;
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    SynthOptions o;
    o.rate = 48000;
    ASSERT_EQ(applyWaveform(*w, o), std::nullopt);
    o.seed = seed;
    o.symbols = 18;  // 0.48 s
    o.snrDb = 25.0;
    o.silence = 400;
    ASSERT_EQ(validate(o), std::nullopt);
    runs.push_back(std::async(std::launch::async, [o] {
      const SynthResult r = synthesize(o);
      return std::make_pair(r.truth, estimateOfdm(toDoubles(r.samples), r.truth.rate));
    }));
  }
  int seed = 0;
  for (auto& run : runs) {
    SCOPED_TRACE("seed " + std::to_string(++seed));
    const auto [truth, out] = run.get();
    if (!out.estimate) {
      EXPECT_FALSE(out.reason.empty());
      continue;
    }
    const BlindEstimate& e = *out.estimate;
    if (std::abs(e.usefulLength - truth.useful) > 0.5) {
      EXPECT_LT(e.confidence, kTrustworthy) << "useful " << e.usefulLength << " of " << truth.useful;
    }
    EXPECT_GE(e.symbolLength, 1.02 * e.usefulLength) << "a guard shorter than any searched";
  }
}

TEST(BlindEstimate, JsonHoldsTheFieldsOrTheReason) {
  SynthOptions o;
  o.rate = 8000;
  o.useful = 144.5;
  o.prefix = 18;
  o.firstCarrier = 10;
  o.lastCarrier = 45;
  o.symbols = 300;
  const SynthResult r = synthesize(o);
  const nlohmann::json j = estimateJson(toDoubles(r.samples), o.rate);
  ASSERT_TRUE(j.at("estimate").is_object()) << j.dump();
  const nlohmann::json& e = j["estimate"];
  EXPECT_NEAR(e.at("usefulMs").get<double>(), 144.5 / 8.0, 0.1);
  EXPECT_NEAR(e.at("symbolMs").get<double>(), 162.5 / 8.0, 0.1);
  EXPECT_NEAR(e.at("guardLength").get<double>(), 18.0, 1.0);
  EXPECT_NEAR(e.at("symbolRate").get<double>(), 8000.0 / 162.5, 0.5);
  EXPECT_EQ(e.at("carrierCount").get<int>(), 36);
  EXPECT_NEAR(e.at("lowestCarrierHz").get<double>(), 10 * 8000.0 / 144.5, 5.0);
  EXPECT_NEAR(e.at("highestCarrierHz").get<double>(), 45 * 8000.0 / 144.5, 5.0);
  EXPECT_NEAR(e.at("firstSymbolStart").get<double>(), 0.0, 2.0);
  EXPECT_EQ(e.at("samplesUsed").get<long long>(), static_cast<long long>(r.samples.size()));
  for (const char* key : {"spacing", "gridOffset", "firstCarrier", "lastCarrier", "confidence"}) {
    EXPECT_TRUE(e.contains(key)) << key;
  }

  const nlohmann::json none = estimateJson(std::vector<double>(8000, 0.0), 8000);
  EXPECT_TRUE(none.at("estimate").is_null());
  EXPECT_FALSE(none.at("estimateReason").get<std::string>().empty());
}

TEST(BlindEstimate, SilenceBeforeTheSignalMovesTheFirstSymbol) {
  for (int silence : {0, 3000, 7777}) {
    SCOPED_TRACE(silence);
    SynthOptions o;
    o.rate = 12000;
    o.useful = 250.3;
    o.prefix = 31.2;
    o.firstCarrier = 12;
    o.lastCarrier = 40;
    o.symbols = 200;
    o.silence = silence;
    o.snrDb = 20.0;
    const SynthResult r = synthesize(o);
    const EstimateOutcome out = estimateOfdm(toDoubles(r.samples), o.rate);
    ASSERT_TRUE(out.estimate.has_value()) << out.reason;
    EXPECT_NEAR(out.estimate->firstSymbolStart, silence, 2.0);
    EXPECT_EQ(out.estimate->samplesUsed, static_cast<long long>(r.samples.size()) - silence / 60 * 60);
  }
}

// Clicks over a quiet floor are refused for their energy; one click on an
// OFDM signal, loud enough that the loudest 1 % of the samples could hold
// half the energy but holding far less, is not. (The largest sample alone
// settles most recordings; these two need the loudest 1 % summed.)
TEST(BlindEstimate, ClicksAreRefusedForTheirEnergyAndOneClickOnASignalIsNot) {
  constexpr int kRate = 8000;
  Draw d(7);
  std::vector<double> clicks(static_cast<std::size_t>(4 * kRate));
  for (auto& v : clicks) v = d.uniform() - 0.5;  // a floor the activity keeps
  for (int c = 0; c < 40; ++c) {
    const auto at = static_cast<std::size_t>(d.uniform() * static_cast<double>(clicks.size() - 8));
    for (int i = 0; i < 8; ++i) clicks[at + i] += (i % 2 ? -1.0 : 1.0) * 20000.0 * std::exp(-i / 2.0);
  }
  const EstimateOutcome refused = estimateOfdm(clicks, kRate);
  EXPECT_FALSE(refused.estimate.has_value());
  EXPECT_EQ(refused.reason, "no sustained signal: the energy sits in a few clicks");

  SynthOptions o;
  o.rate = kRate;
  o.useful = 144.5;
  o.prefix = 18;
  o.firstCarrier = 10;
  o.lastCarrier = 45;
  o.symbols = 200;
  o.snrDb = 25.0;
  std::vector<double> x = toDoubles(synthesize(o).samples);
  double energy = 0.0;
  for (double v : x) energy += v * v;
  const double rms = std::sqrt(energy / static_cast<double>(x.size()));
  // 1 % of the samples at 12 rms would hold 1.4 times the energy; the
  // click's own hold under 1 % of it, the loudest 1 % about a tenth.
  const std::size_t at = x.size() / 2;
  for (int i = 0; i < 8; ++i) x[at + i] += (i % 2 ? -1.0 : 1.0) * 12.0 * rms * std::exp(-i / 2.0);
  const EstimateOutcome kept = estimateOfdm(x, kRate);
  ASSERT_TRUE(kept.estimate.has_value()) << kept.reason;
  EXPECT_NEAR(kept.estimate->usefulLength, 144.5, 0.5);
}

// The same answer, bit for bit, whatever the number of threads: the
// candidates, the grid's symbols and the symbol values are split among them.
TEST(BlindEstimate, AnyWorkerCountGivesTheOneThreadAnswer) {
  std::vector<SynthOptions> cases(3);
  cases[0].rate = 48000;  // pilot symbols, edge pilots, clipper and filter
  cases[0].useful = 960;
  cases[0].prefix = 120;
  cases[0].firstCarrier = 12;
  cases[0].lastCarrier = 50;
  cases[0].modulation = SynthModulation::Qpsk;
  cases[0].pilotEvery = 8;
  cases[0].edgePilots = true;
  cases[0].clipDb = 6.0;
  cases[0].txFilter = true;
  cases[0].symbols = 120;
  cases[1].rate = 11025;  // an echo, a fractional useful length
  cases[1].useful = 250.7;
  cases[1].prefix = 60.1;
  cases[1].firstCarrier = 8;
  cases[1].lastCarrier = 30;
  cases[1].echoMs = 1.5;
  cases[1].symbols = 200;
  cases[2].rate = 8000;  // full grid, differential, noisy
  cases[2].useful = 144;
  cases[2].prefix = 16;
  cases[2].halfGrid = false;
  cases[2].firstCarrier = 10;
  cases[2].lastCarrier = 45;
  cases[2].modulation = SynthModulation::D8psk;
  cases[2].snrDb = 8.0;
  cases[2].symbols = 300;
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const std::vector<double> x = toDoubles(synthesize(cases[c]).samples);
    const EstimateOutcome one = estimateOfdm(x, cases[c].rate, 1);
    ASSERT_TRUE(one.estimate.has_value()) << c << ": " << one.reason;
    const BlindEstimate& a = *one.estimate;
    for (int workers : {2, 3, 8}) {
      SCOPED_TRACE(testing::Message() << "case " << c << ", " << workers << " workers");
      const EstimateOutcome many = estimateOfdm(x, cases[c].rate, workers);
      ASSERT_TRUE(many.estimate.has_value()) << many.reason;
      const BlindEstimate& b = *many.estimate;
      EXPECT_EQ(a.usefulLength, b.usefulLength);
      EXPECT_EQ(a.symbolLength, b.symbolLength);
      EXPECT_EQ(a.gridOffset, b.gridOffset);
      EXPECT_EQ(a.firstCarrier, b.firstCarrier);
      EXPECT_EQ(a.lastCarrier, b.lastCarrier);
      EXPECT_EQ(a.firstSymbolStart, b.firstSymbolStart);
      EXPECT_EQ(a.confidence, b.confidence);
      EXPECT_EQ(a.score, b.score);
      EXPECT_EQ(a.pilotCarriers, b.pilotCarriers);
      EXPECT_EQ(a.pilotSymbolEvery, b.pilotSymbolEvery);
      EXPECT_EQ(a.pilotSymbolOffset, b.pilotSymbolOffset);
      EXPECT_EQ(a.modulation, b.modulation);
      EXPECT_EQ(a.modulationConfidence, b.modulationConfidence);
      EXPECT_EQ(a.symbolsMeasured, b.symbolsMeasured);
      ASSERT_EQ(a.carriers.size(), b.carriers.size());
      for (std::size_t i = 0; i < a.carriers.size(); ++i) {
        EXPECT_EQ(a.carriers[i].k, b.carriers[i].k);
        EXPECT_EQ(a.carriers[i].powerDb, b.carriers[i].powerDb);
        EXPECT_EQ(a.carriers[i].spread, b.carriers[i].spread);
        EXPECT_EQ(a.carriers[i].modulation, b.carriers[i].modulation);
      }
    }
  }
}

TEST(ComplexFft, ToneLandsInItsBinAndComesBack) {
  // 72000 points: a large plan, shared while held and kept idle after. Each
  // size out of place, then in place: a plan for two arrays, run on one,
  // gives no transform, so the two must not share a plan.
  for (const auto place : {ComplexFft::Place::OutOfPlace, ComplexFft::Place::InPlace}) {
    for (std::size_t size : {16u, 45u, 1000u, 72000u}) {
      ComplexFft fft(size, true, place);
      auto d = fft.data();
      for (std::size_t i = 0; i < size; ++i) d[i] = std::polar(1.0, kTwoPi * 3.0 * i / size);
      fft.forward();
      const auto x = fft.spectrum();
      for (std::size_t k = 0; k < size; ++k) EXPECT_NEAR(std::abs(x[k]), k == 3 ? size : 0.0, 1e-9 * size);
      if (place == ComplexFft::Place::OutOfPlace) std::fill(d.begin(), d.end(), std::complex<double>(0.0, 0.0));
      fft.backward();
      EXPECT_NEAR(d[1].real(), size * std::cos(kTwoPi * 3.0 / size), 1e-9 * size);
    }
  }
  // Two instances of one size at once, on two threads: each transforms its
  // own buffer.
  const auto toneBin = [](std::size_t bin) {
    ComplexFft fft(1000);
    auto d = fft.data();
    for (std::size_t i = 0; i < 1000; ++i) d[i] = std::polar(1.0, kTwoPi * static_cast<double>(bin * i) / 1000.0);
    fft.forward();
    std::size_t peak = 0;
    for (std::size_t k = 0; k < 1000; ++k) {
      if (std::abs(d[k]) > std::abs(d[peak])) peak = k;
    }
    return peak;
  };
  auto other = std::async(std::launch::async, toneBin, 7);
  EXPECT_EQ(toneBin(5), 5u);
  EXPECT_EQ(other.get(), 7u);
  EXPECT_EQ(fastFftSize(1), 1u);
  EXPECT_EQ(fastFftSize(7), 8u);
  EXPECT_EQ(fastFftSize(4097), 4320u);
}

TEST(ComplexFft, LargePlanSharedByArraysOnTwoThreadsAndKeptGivesTheSameTransform) {
  // A large size: one plan for the objects alive at once, run on their own
  // arrays on two threads, then kept idle for the next object of the size.
  // Each must give, bit for bit, what the first object alone gave.
  using Complex = std::complex<double>;
  constexpr std::size_t kSize = 120000;
  const auto input = [](std::size_t i, std::size_t seed) {
    return Complex(std::sin(0.001 * static_cast<double>(i * seed)), std::cos(0.37 * static_cast<double>(i) + static_cast<double>(seed)));
  };
  const auto transform = [&](std::size_t seed) {
    ComplexFft fft(kSize);
    auto d = fft.data();
    for (std::size_t i = 0; i < kSize; ++i) d[i] = input(i, seed);
    fft.forward();
    std::vector<Complex> out(d.begin(), d.end());
    fft.backward();
    out.insert(out.end(), d.begin(), d.end());
    return out;
  };
  const std::vector<Complex> first3 = transform(3), first5 = transform(5);
  EXPECT_NEAR(std::abs(first3[kSize + 17] / static_cast<double>(kSize) - input(17, 3)), 0.0, 1e-9);
  for (int round = 0; round < 3; ++round) {
    // Held by two objects at once: the plans are planned before either runs.
    ComplexFft held(kSize);
    held.plan();
    auto other = std::async(std::launch::async, transform, 5);
    EXPECT_EQ(transform(3), first3);
    EXPECT_EQ(other.get(), first5);
  }
}

}  // namespace
}  // namespace ofdm
