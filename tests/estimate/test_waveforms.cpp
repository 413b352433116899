// The table of published waveforms and the estimate's matches against it:
// the built-in table and a user's, refused with a reason when it is bad; the
// tolerances of a match; ofdm-synth --waveform; a few waveforms named first
// in every build (the whole table runs in the optimised builds).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "estimate/blind_estimate.h"
#include "estimate/estimate_json.h"
#include "estimate/waveform_match.h"
#include "estimate/waveform_table.h"
#include "tests/estimate/estimate_cases.h"
#include "tests/estimate/waveform_cases.h"
#include "tests/support/report_output.h"
#include "tests/support/temp_dir.h"
#include "tools/synth.h"

namespace ofdm {
namespace {

// Checks the chain from table text to named waveform. Text is parsed into entries, applyWaveform
// turns an entry into synthesizer options, and matchWaveforms ranks entries against an estimate.
// That estimate is either read straight off the options by estimateOf, which tests the matcher
// alone, or measured from a synthesized recording, which tests the estimator too. Later tests go
// through the report and synth command lines, so they also fix exit codes and error wording. The
// lookup helper here throws on an unknown name, so a test never goes on with a null entry.
const WaveformEntry& entry(const char* name) {
  const WaveformEntry* w = findWaveform(name);
  if (!w) throw std::runtime_error(std::string("no entry ") + name);
  return *w;
}

TEST(WaveformTable, TheBuiltInTableIsTheRepositorysFileWithEveryFigureSourced) {
  // Binary mode keeps line endings as stored, since the comparison with the embedded text is byte
  // for byte.
  std::ifstream in(std::string(OFDM_SOURCE_DIR) + "/estimate/waveforms.json", std::ios::binary);
  const std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A file that failed to open also reads as empty, so the test stops here instead of reporting a
  // misleading mismatch.
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(builtInWaveformText(), file) << "the embedded table is not the repository's";

  // The check runs one way: these names must exist, while further entries in the table are
  // allowed.
  for (const char* name : {"mil-std-188-110-39tone",
                           "mil-std-188-110-16tone",
                           "drm-a",
                           "drm-b",
                           "drm-c",
                           "drm-d",
                           "drm-e",
                           "drm-ham-a-2k3",
                           "drm-ham-b-2k3",
                           "codec2-700D",
                           "codec2-700E",
                           "codec2-2020",
                           "codec2-2020B",
                           "codec2-datac0",
                           "codec2-datac1",
                           "codec2-datac3",
                           "codec2-datac4",
                           "codec2-datac13",
                           "codec2-datac14",
                           "ardop-ofdm-200",
                           "ardop-ofdm-500",
                           "ardop-ofdm-2500"}) {
    EXPECT_NE(findWaveform(name), nullptr) << name;
  }
  for (const WaveformEntry& w : builtInWaveforms()) {
    SCOPED_TRACE(w.name);
    std::vector<std::string> figures;
    // The sources map a figure to the document it comes from. Whatever else is listed, "timing"
    // and "carriers" must be among the figures.
    for (const auto& [figure, document] : w.sources) {
      EXPECT_FALSE(document.empty());
      figures.push_back(figure);
    }
    EXPECT_NE(std::find(figures.begin(), figures.end(), "timing"), figures.end());
    EXPECT_NE(std::find(figures.begin(), figures.end(), "carriers"), figures.end());
    EXPECT_FALSE(w.notes.empty());
    // An entry without a cyclic prefix cannot be synthesized, so only its sources and notes are
    // checked.
    if (!w.cyclicPrefix) continue;
    // Made at its usual rate, the band lies where the table puts it.
    SynthOptions o;
    o.rate = w.rate;
    // An empty optional means success; otherwise it holds the reason for refusal. Being an ASSERT,
    // a failure ends the loop, and the remaining entries go unchecked.
    ASSERT_EQ(applyWaveform(w, o), std::nullopt);
    ASSERT_EQ(validate(o), std::nullopt);
    // Lengths are in samples, so the spacing is rate over useful length. For drm-b at 24000 Hz,
    // 512 samples give 46.875 Hz, and its 128-sample prefix lasts 5.333 ms.
    const double spacing = o.rate / o.useful;
    EXPECT_NEAR(spacing, w.spacingHz, 1e-3 * w.spacingHz);
    EXPECT_NEAR(o.prefix / o.rate * 1000.0, w.guardMs, 1e-9);
    EXPECT_EQ(o.lastCarrier - o.firstCarrier + 1, w.carriers);
    // On the half grid, carrier k lies at (k + 0.5) spacings instead of k, so the flag shifts the
    // whole band by half a spacing.
    const double lowest = (o.firstCarrier + (o.halfGrid ? 0.5 : 0.0)) * spacing;
    // N carriers span N - 1 gaps.
    const double highest = lowest + (w.carriers - 1) * spacing;
    // The nearer of the two grids lies at most a quarter spacing away.
    const double quarter = 0.25 * spacing + 1e-9;
    // Testing lowestHz alone is enough before reading both edges, because the parser refuses an
    // entry that gives only one of them. It also refuses edges together with centreHz, so at most
    // one of these two blocks runs.
    if (w.lowestHz) {
      EXPECT_NEAR(lowest, *w.lowestHz, quarter);
      EXPECT_NEAR(highest, *w.highestHz, quarter);
    }
    if (w.centreHz) {
      EXPECT_NEAR(0.5 * (lowest + highest), *w.centreHz, quarter);
    }
    // The options write "no pilot symbols" as 0, the entry as an empty optional.
    EXPECT_EQ(o.pilotEvery, w.pilotSymbolEvery.value_or(0));
    EXPECT_EQ(o.edgePilots, w.edgePilots);
    // An entry may list several classes; the first is the one transmitted.
    EXPECT_EQ(modulationName(o.modulation), w.modulation.front());
  }
}

// One entry in a table, with `extra` fields added or replacing.
std::string tableWith(const std::string& extra) {
  // The raw string leaves the entry object open, so `extra` must bring its own leading comma; an
  // empty `extra` gives the smallest valid entry. Its 20 ms useful part means 50 Hz spacing, and
  // its 10 carriers span 9 × 50 = 450 Hz, figures the cases below rely on.
  return R"({"waveforms": [{"name": "one", "usefulMs": 20, "guardMs": 4, "carriers": 10, "modulation": ["qpsk"])" +
         extra + "}]}";
}

TEST(WaveformTable, ABadTableIsRefusedNamingTheEntryAndTheField) {
  struct Case {
    std::string text;
    // A fragment that must occur somewhere in the error, not the whole message.
    std::string says;
  };
  // Each text is meant to break one rule, so that the expected message is the one reported. The
  // unclosed list is 15 characters long, hence the parse error at column 16. A band of 500 to 1000
  // Hz is 500 Hz wide against the 450 Hz the carriers need, whereas 675 to 1125 Hz has the right
  // width and agrees with the 900 Hz centre, leaving the double placement as the only objection.
  const std::vector<Case> cases = {
      {R"({"waveforms": [)", "mine.json: not JSON: parse error at line 1, column 16"},
      {R"([1, 2])", "mine.json: expected an object {\"waveforms\": [...]}"},
      {R"({"waveforms": [], "version": 2})", "unknown field 'version'"},
      {R"({"waveforms": []})", "mine.json: the table has no entries"},
      {R"({"waveforms": [7]})", "entry 1: an entry must be an object"},
      {tableWith(R"(, "usefullMs": 20)"), "entry 1 (one): unknown field 'usefullMs'"},
      {R"({"waveforms": [{"name": "x", "guardMs": 4, "carriers": 10, "modulation": ["qpsk"]}]})",
       "entry 1 (x): missing field 'usefulMs'"},
      {R"({"waveforms": [{"name": "x", "usefulMs": -20, "guardMs": 4, "carriers": 10, "modulation": ["qpsk"]}]})",
       "usefulMs must be a number above 0"},
      {R"({"waveforms": [{"name": "x", "usefulMs": "20", "guardMs": 4, "carriers": 10, "modulation": ["qpsk"]}]})",
       "usefulMs must be a number above 0"},
      {R"({"waveforms": [{"name": "x", "usefulMs": 20, "guardMs": 21, "carriers": 10, "modulation": ["qpsk"]}]})",
       "guardMs must be a number from 0 to 20"},
      {R"({"waveforms": [{"name": "x", "usefulMs": 20, "guardMs": 4, "carriers": 2.5, "modulation": ["qpsk"]}]})",
       "carriers must be a whole number from 1 to 4096"},
      {tableWith(R"(, "spacingHz": 55)"), "spacingHz 55 is not 1000 / usefulMs (50)"},
      {R"({"waveforms": [{"name": "x", "usefulMs": 20, "guardMs": 4, "carriers": 10, "modulation": ["qam64"]}]})",
       "modulation \"qam64\" is none of dbpsk"},
      {R"({"waveforms": [{"name": "x", "usefulMs": 20, "guardMs": 4, "carriers": 10, "modulation": []}]})",
       "modulation must be a list of one or more classes"},
      {tableWith(R"(, "lowestHz": 500)"), "lowestHz and highestHz go together"},
      {tableWith(R"(, "lowestHz": 500, "highestHz": 1000)"), "lowestHz to highestHz is 500 Hz, not the 450 Hz"},
      {tableWith(R"(, "centreHz": 900, "lowestHz": 675, "highestHz": 1125)"), "give centreHz or lowestHz"},
      {tableWith(R"(, "edgePilots": true)"), "edgePilots need pilotSymbolEvery"},
      {tableWith(R"(, "pilotSymbolEvery": 1)"), "pilotSymbolEvery must be a whole number from 2"},
      {tableWith(R"(, "sources": ["a book"])"), "sources must be an object of figure: document"},
      {R"({"waveforms": [{"name": "x", "usefulMs": 20, "guardMs": 4, "carriers": 10, "modulation": ["qpsk"]},
                         {"name": "x", "usefulMs": 10, "guardMs": 2, "carriers": 5, "modulation": ["dqpsk"]}]})",
       "entry 2 (x): the name is already used by an earlier entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const WaveformTableParse p = parseWaveformTable(c.text, "mine.json");
    // One bad entry refuses the whole table: in the duplicate-name case even the valid first entry
    // is not returned.
    EXPECT_TRUE(p.entries.empty());
    EXPECT_NE(p.error.find(c.says), std::string::npos) << p.error;
  }
  // "comment" is accepted although unknown fields are refused, and the omitted spacingHz is
  // derived as 1000 / 20 = 50.
  const WaveformTableParse good = parseWaveformTable(tableWith(R"(, "comment": "mine", "centreHz": 1500)"), "m");
  ASSERT_EQ(good.error, "");
  ASSERT_EQ(good.entries.size(), 1u);
  EXPECT_DOUBLE_EQ(good.entries[0].spacingHz, 50.0);
  // centreHz is optional, and an empty optional never equals a number, so this checks its presence
  // as well as its value.
  EXPECT_EQ(good.entries[0].centreHz, 1500.0);
}

TEST(WaveformTable, AFileThatCannotBeReadIsNamedWithTheReason) {
  test::TempWorkDir dir;
  std::filesystem::create_directory("adir");
  EXPECT_EQ(readWaveformTable("missing.json").error, "missing.json: cannot be read: no such file");
  EXPECT_EQ(readWaveformTable("adir").error, "adir: cannot be read: a directory, not a file");
  // Opening a pipe that has no writer blocks, so the reader has to look at the file type before it
  // opens the file; otherwise this test would hang.
  ASSERT_EQ(::mkfifo("pipe", 0600), 0);
  EXPECT_EQ(readWaveformTable("pipe").error, "pipe: cannot be read: not a regular file (a pipe or a device)");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read back.
  std::ofstream("ok.json") << tableWith("");
  const WaveformTableParse ok = readWaveformTable("ok.json");
  EXPECT_EQ(ok.error, "");
  EXPECT_EQ(ok.entries.size(), 1u);
}

// The estimate a recording of `w` at 8000 Hz would give, exactly.
BlindEstimate estimateOf(const WaveformEntry& w) {
  SynthOptions o;
  // Callers must pass the same 8000 to matchWaveforms, because the lengths set below are in
  // samples: 20 + 4 ms become 160 + 32.
  o.rate = 8000;
  // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function returning
  // void.
  EXPECT_EQ(applyWaveform(w, o), std::nullopt);
  BlindEstimate e;
  e.usefulLength = o.useful;
  e.guardLength = o.prefix;
  e.symbolLength = o.useful + o.prefix;
  e.spacing = o.rate / o.useful;
  e.gridOffset = o.halfGrid ? 0.5 : 0.0;
  e.firstCarrier = o.firstCarrier;
  e.lastCarrier = o.lastCarrier;
  e.modulation = w.modulation.front();
  e.pilotSymbolEvery = w.pilotSymbolEvery;
  // Edge pilots sit just outside the data carriers, one below and one above, so firstCarrier and
  // lastCarrier do not include them.
  if (w.edgePilots) e.pilotCarriers = {o.firstCarrier - 1, o.lastCarrier + 1};
  return e;
}

TEST(WaveformMatch, TheTolerancesDecideTheFitAndTheDifferingFieldsAreNamed) {
  const WaveformTableParse table =
      parseWaveformTable(tableWith(R"(, "centreHz": 1500, "pilotSymbolEvery": 5)"), "test");
  ASSERT_EQ(table.error, "");
  const WaveformEntry& w = table.entries.front();  // 20 + 4 ms, 10 carriers about 1500 Hz: k 25..34 half grid
  struct Case {
    const char* what;
    // Applied to a fresh exact estimate for each case, so changes do not add up from one case to
    // the next.
    std::function<void(BlindEstimate&)> change;
    bool fits;
    // The complete list of fields reported as differing, in order; it is not checked when the
    // entry does not fit.
    std::vector<std::string> differs;
    bool perfect = false;  // score 1: nothing the entry gives disagrees
  };
  // Useful length and spacing move in opposite directions so that their product stays the sampling
  // rate: at 1.009, 160 samples become 161.44 and 50 Hz becomes about 49.55 Hz. The share is
  // captured by value because the returned lambda outlives this call.
  const auto scaleUseful = [](double share) {
    return [share](BlindEstimate& e) {
      e.usefulLength *= share;
      e.spacing /= share;
    };
  };
  // Cases come in pairs around a limit: 0.9 % of useful length fits and 1.1 % does not; 0.35 ms of
  // guard (2.8 samples) fits and 0.45 ms (3.6 samples) does not. One carrier more still fits but
  // is named, and two are too many. That extra carrier also moves the centre by 25 Hz, half a
  // spacing, without centreHz being named.
  const std::vector<Case> cases = {
      {"exact", [](BlindEstimate&) {}, true, {}, true},
      {"useful 0.9 % long", scaleUseful(1.009), true, {}},
      {"useful 1.1 % long", scaleUseful(1.011), false, {}},
      {"guard 0.35 ms long", [](BlindEstimate& e) { e.guardLength += 0.35e-3 * 8000; }, true, {}},
      {"guard 0.45 ms long", [](BlindEstimate& e) { e.guardLength += 0.45e-3 * 8000; }, false, {}},
      {"a carrier more", [](BlindEstimate& e) { ++e.lastCarrier; }, true, {"carrierCount"}},
      {"two carriers more", [](BlindEstimate& e) { e.lastCarrier += 2; }, false, {}},
      {"an in-band pilot is no data carrier",
       [](BlindEstimate& e) {
         // The band grows to 25..35, but carrier 35 is marked as a pilot, leaving the 10 data
         // carriers the entry expects.
         ++e.lastCarrier;
         e.pilotCarriers = {e.lastCarrier};
       },
       true,
       {},
       true},
      {"tuned two spacings up",
       [](BlindEstimate& e) {
         // Both ends move together, so the count stays 10 while the centre goes from 1500 to 1600
         // Hz. Mistuning is reported but does not rule the entry out.
         e.firstCarrier += 2;
         e.lastCarrier += 2;
       },
       true,
       {"centreHz"}},
      {"differential", [](BlindEstimate& e) { e.modulation = "dqpsk"; }, true, {"modulation"}},
      {"no class: nothing said against the entry", [](BlindEstimate& e) { e.modulation = "unknown"; }, true, {}, true},
      {"no pilot symbols", [](BlindEstimate& e) { e.pilotSymbolEvery.reset(); }, true, {"pilotSymbolEvery"}},
      {"edge pilots",
       [](BlindEstimate& e) {
         // These pilots lie outside the band, so the carrier count still agrees and only
         // edgePilots differs.
         e.pilotCarriers = {e.firstCarrier - 1, e.lastCarrier + 1};
       },
       true,
       {"edgePilots"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BlindEstimate e = estimateOf(w);
    c.change(e);
    const std::vector<WaveformMatch> m = matchWaveforms(e, 8000, table.entries);
    // An entry outside the tolerances is left out of the list, not returned with a low score.
    ASSERT_EQ(m.size(), c.fits ? 1u : 0u);
    if (!c.fits) continue;
    std::vector<std::string> differs;
    for (const WaveformDifference& d : m[0].differences) differs.push_back(d.field);
    EXPECT_EQ(differs, c.differs);
    if (c.perfect) {
      EXPECT_DOUBLE_EQ(m[0].score, 1.0);
    } else {
      // A deviation within tolerance lowers the score even when no field is named, as with the
      // guard 0.35 ms long.
      EXPECT_LT(m[0].score, 1.0);
      EXPECT_GT(m[0].score, 0.5);
    }
  }
}

TEST(WaveformMatch, AtMostThreeBestFirstEqualScoresInTableOrderAndNoneWithoutACyclicPrefix) {
  std::string text = R"({"waveforms": [)";
  // Four identical entries come before the better one, so table order alone would give the wrong
  // first match, and the tie among them must be broken by position.
  for (const char* name : {"w1", "w2", "w3", "w4"}) {
    text += std::string(R"({"name": ")") + name +
            R"(", "usefulMs": 20, "guardMs": 4, "carriers": 10, "modulation": ["dqpsk"]},)";
  }
  text += R"({"name": "best", "usefulMs": 20, "guardMs": 4, "carriers": 10, "modulation": ["qpsk"]},)";
  // Same figures as "best" apart from the missing cyclic prefix; were it not excluded, it would
  // tie for first place and push "w2" out.
  text += R"({"name": "windowed", "usefulMs": 20, "guardMs": 4, "carriers": 10, "modulation": ["qpsk"],
              "cyclicPrefix": false}]})";
  const WaveformTableParse table = parseWaveformTable(text, "test");
  ASSERT_EQ(table.error, "");
  // Index 4 is "best", so the measured class is qpsk and w1 to w4 differ in modulation alone.
  const BlindEstimate e = estimateOf(table.entries[4]);
  const std::vector<WaveformMatch> m = matchWaveforms(e, 8000, table.entries);
  // Five entries fit; the list is cut to three.
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].entry->name, "best");
  EXPECT_EQ(m[1].entry->name, "w1");
  EXPECT_EQ(m[2].entry->name, "w2");
  EXPECT_EQ(m[1].score, m[2].score);
  const nlohmann::json j = matchesJson(m);
  // A perfect match still carries "differs" as an empty array, so readers of the JSON need not
  // test for the key.
  EXPECT_EQ(j[0], (nlohmann::json{{"name", "best"}, {"score", m[0].score}, {"differs", nlohmann::json::array()}}));
  // The expected value is a list because an entry may allow several classes, while the measured
  // one is a single string.
  EXPECT_EQ(j[1]["differs"][0],
            (nlohmann::json{{"field", "modulation"}, {"expected", {"dqpsk"}}, {"measured", "qpsk"}}));
}

TEST(WaveformMatch, EveryBuildNamesTheseTransmittersFirst) {
  for (const char* name : {"codec2-700D", "mil-std-188-110-39tone", "ardop-ofdm-500"}) {
    SCOPED_TRACE(name);
    const WaveformEntry& w = entry(name);
    const SynthResult r = synthesize(transmitterOf(w, 6.0, 11));
    // Only the samples and their rate reach the estimator; the rest of the truth is kept from it.
    const EstimateOutcome out = estimateOfdm(toDoubles(r.samples), r.truth.rate);
    ASSERT_TRUE(out.estimate) << out.reason;
    const std::vector<WaveformMatch> m = matchWaveforms(*out.estimate, r.truth.rate, builtInWaveforms());
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.front().entry->name, w.name);
    // Stricter than being first: no field may differ, so a win with a wrong carrier count or
    // modulation fails.
    EXPECT_TRUE(m.front().differences.empty()) << matchesJson(m).dump();
  }
}

// DRM mode E has the shortest useful part of the table (2.25 ms): searched,
// and found from a few hundred milliseconds, not taken for a longer lag.
TEST(WaveformMatch, TheShortestUsefulPartIsNamedFromAThirdOfASecond) {
  const WaveformEntry& w = entry("drm-e");
  const SynthResult r = synthesize(transmitterOf(w, 0.375, 12));
  const EstimateOutcome out = estimateOfdm(toDoubles(r.samples), r.truth.rate);
  ASSERT_TRUE(out.estimate) << out.reason;
  // Tolerances are in samples. They catch an estimate locked to a longer lag even if the matching
  // below were to accept it.
  EXPECT_NEAR(out.estimate->usefulLength, r.truth.useful, 0.5);
  EXPECT_NEAR(out.estimate->symbolLength, r.truth.symbol, 1.0);
  const std::vector<WaveformMatch> m = matchWaveforms(*out.estimate, r.truth.rate, builtInWaveforms());
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m.front().entry->name, w.name) << matchesJson(m).dump();
}

TEST(WaveformMatch, NoiseAToneAndAnUnlistedModemMatchNothingAUsersTableNamesItsOwn) {
  test::TempWorkDir dir;
  // Noise and a tone: no estimate, so no matches either.
  std::vector<int> noise, tone;
  Draw d(3);
  for (int n = 0; n < 5 * 8000; ++n) {
    noise.push_back(static_cast<int>(d.between(-8000.0, 8000.0)));
    tone.push_back(static_cast<int>(std::lround(8000.0 * std::sin(2.0 * M_PI * 1234.5 * n / 8000.0))));
  }
  test::writeBytes("noise.wav", test::waveFile(8000, noise));
  test::writeBytes("tone.wav", test::waveFile(8000, tone));
  // An OFDM modem of no published figures: 10 ms + 2.5 ms, 20 carriers.
  SynthOptions o;
  o.rate = 8000;
  // 80 + 20 samples at 8000 Hz are 10 + 2.5 ms with 100 Hz spacing, so carriers 10 to 29 lie at
  // 1000 to 2900 Hz, the band mine.json gives below. The 400 symbols of 100 samples last 5 s, as
  // long as the noise and the tone.
  o.useful = 80;
  o.prefix = 20;
  o.firstCarrier = 10;
  o.lastCarrier = 29;
  o.modulation = SynthModulation::Dqpsk;
  o.txFilter = true;
  o.clipDb = 6.0;
  o.snrDb = 20.0;
  o.symbols = 400;
  writeWav("unlisted.wav", 8000, synthesize(o).samples);
  // The report gives one line per file in the order of the arguments, which the indices below
  // depend on.
  const test::ReportOutput plain = test::runReportCaught({"--estimate", "noise.wav", "tone.wav", "unlisted.wav"});
  ASSERT_EQ(plain.lines.size(), 3u);
  EXPECT_TRUE(plain.lines[0]["estimate"].is_null());
  EXPECT_TRUE(plain.lines[1]["estimate"].is_null());
  ASSERT_TRUE(plain.lines[2]["estimate"].is_object());
  // A signal that is estimated but not recognised has an empty list, unlike noise and the tone,
  // whose whole estimate is null.
  EXPECT_EQ(plain.lines[2]["estimate"]["matches"], nlohmann::json::array());

  // The user's own table names it; the built-in entries stay.
  std::ofstream("mine.json") << R"({"waveforms": [{"name": "my-modem", "usefulMs": 10, "guardMs": 2.5,
      "carriers": 20, "lowestHz": 1000, "highestHz": 2900, "modulation": ["dqpsk"]}]})";
  const test::ReportOutput mine = test::runReportCaught({"--estimate", "--waveforms", "mine.json", "unlisted.wav"});
  ASSERT_EQ(mine.lines.size(), 1u);
  const nlohmann::json& matches = mine.lines[0]["estimate"]["matches"];
  // One match is enough to show that the user's entry was added: the built-in ones gave none for
  // this recording.
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0]["name"], "my-modem");
  EXPECT_EQ(matches[0]["differs"], nlohmann::json::array());

  // A bad table stops the command before any file, with the reason.
  std::ofstream("bad.json") << R"({"waveforms": [{"name": "b", "usefulMs": 10, "guardMs": 2.5, "carriers": 20,
      "modulation": ["dqpsk"], "spacing": 100}]})";
  std::ostringstream err;
  // Standard error is captured across both failing runs. The old buffer must be put back before
  // `err` is destroyed, or std::cerr would be left pointing at a dead buffer.
  std::streambuf* const old = std::cerr.rdbuf(err.rdbuf());
  const test::ReportOutput bad = test::runReportCaught({"--estimate", "--waveforms", "bad.json", "unlisted.wav"});
  // --waveforms is the last argument here, so there is no file name to take.
  const test::ReportOutput missing = test::runReportCaught({"--estimate", "--waveforms"});
  std::cerr.rdbuf(old);
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_TRUE(bad.lines.empty());
  EXPECT_EQ(missing.exitCode, 2);
  // The exact text in run order, which also shows that neither run printed anything else to
  // standard error.
  EXPECT_EQ(err.str(),
            "ofdm-report: bad.json: entry 1 (b): unknown field 'spacing'\n"
            "ofdm-report: --waveforms needs a FILE\n");
}

// Adds the program name and an output file around the arguments under test, so a refusal comes
// from those and not from a missing --out.
SynthParse parse(std::vector<const char*> args) {
  args.insert(args.begin(), "ofdm-synth");
  args.push_back("--out");
  args.push_back("x.wav");
  return parseSynthArgs(static_cast<int>(args.size()), args.data());
}

TEST(SynthWaveform, TheEntrySetsTheSignalAtItsRateOrTheOneGiven) {
  const SynthParse drm = parse({"--waveform", "drm-b"});
  ASSERT_TRUE(drm.command) << drm.error;
  // Without --rate the entry's own rate is used.
  EXPECT_EQ(drm.command->options.rate, 24000);
  EXPECT_NEAR(drm.command->options.useful, 512.0, 1e-6);
  EXPECT_NEAR(drm.command->options.prefix, 128.0, 1e-6);

  // Rate, filter and clipping may accompany --waveform. At 16000 Hz, 288 + 32 samples are 18 + 2
  // ms, so the spacing is 55.56 Hz and 1500 Hz is exactly 27 spacings; 17 carriers around it run
  // from 19 to 35.
  const SynthParse c2 = parse({"--waveform", "codec2-700D", "--rate", "16000", "--tx-filter", "--clip", "6"});
  ASSERT_TRUE(c2.command) << c2.error;
  const SynthOptions& o = c2.command->options;
  EXPECT_EQ(o.rate, 16000);
  EXPECT_NEAR(o.useful, 288.0, 1e-9);
  EXPECT_NEAR(o.prefix, 32.0, 1e-9);
  EXPECT_EQ(o.lastCarrier - o.firstCarrier + 1, 17);
  EXPECT_EQ(o.firstCarrier, 19);  // 1500 Hz is carrier 27, the middle one
  EXPECT_FALSE(o.halfGrid);
  EXPECT_EQ(o.modulation, SynthModulation::Qpsk);
  EXPECT_EQ(o.pilotEvery, 8);
  EXPECT_TRUE(o.edgePilots);
  EXPECT_TRUE(o.txFilter);

  struct Refused {
    std::vector<const char*> args;
    std::string says;
  };
  // Options that would override an entry's figures are refused, and --modulation placed before
  // --waveform shows that the order does not matter. At 3000 Hz, half the rate is 1500 Hz, the
  // middle of the codec2-700D band, so its upper carriers cannot be represented.
  const std::vector<Refused> refused = {
      {{"--waveform", "codec2-700X"}, "unknown waveform 'codec2-700X' (mil-std-188-110-39tone, "},
      {{"--waveform", "codec2-700D", "--useful", "100"}, "--useful cannot go with it"},
      {{"--modulation", "bpsk", "--waveform", "codec2-700D"}, "--modulation cannot go with it"},
      {{"--waveform", "mil-std-188-110-16tone"}, "windowed symbols without a cyclic prefix"},
      {{"--waveform", "drm-a", "--rate", "8000"}, "drm-a has no room below its lowest carrier at 8000 Hz"},
      {{"--waveform", "codec2-700D", "--rate", "3000"}, "at or above half the sampling frequency"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.says);
    const SynthParse p = parse(r.args);
    EXPECT_FALSE(p.command);
    EXPECT_NE(p.error.find(r.says), std::string::npos) << p.error;
  }
}

}  // namespace
}  // namespace ofdm
