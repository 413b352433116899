// The program's items rendered into one recording.
#include "tools/synth_program.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>

#include "app/command_line.h"

namespace ofdm {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kFadeRampSeconds = 0.2;
// Upper bound on length times rate, tested by the parser before the renderer allocates; at 8000 Hz
// it allows 6250 s.
constexpr long long kMaxProgramSamples = 50'000'000;

// The program's own generator (splitmix64 and Box-Muller): the same
// recording on every platform.
class Random {
 public:
  explicit Random(std::uint64_t seed) : s_(seed) {}
  // Each call moves the state on by one fixed step and mixes a copy of it, so one extra draw
  // anywhere shifts every later value from the same generator.
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53: the result
  // lies in [0, 1) and never reaches 1.
  double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
  double gaussian() {
    // The floor keeps log() away from zero when uniform() returns 0. Each Gaussian value costs two
    // draws, u before v.
    const double u = std::max(uniform(), 1e-300), v = uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(kTwoPi * v);
  }

 private:
  std::uint64_t s_;
};

// True only when the whole string is one finite number: "12x", "inf" and "nan" are refused, and
// what stod throws on empty or out-of-range text becomes false. out may have been overwritten even
// then.
bool number(const std::string& s, double& out) {
  try {
    std::size_t used = 0;
    out = std::stod(s, &used);
    return used == s.size() && std::isfinite(out);
  } catch (...) {
    return false;
  }
}

}  // namespace

// Reads one setting or item per line and stops at the first error. Checks that depend on the rate
// wait until all lines are read, so rate and length may stand below the items they affect.
std::optional<SynthProgram> parseSynthProgram(const std::string& text, std::string& error) {
  SynthProgram p;
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  const auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(lineNo) + ": " + why;
    return std::nullopt;
  };
  while (std::getline(in, line)) {
    ++lineNo;
    // Cut before splitting, so a line holding only a comment yields no word and is skipped, though
    // it still counts in lineNo.
    if (const auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string word;
    if (!(words >> word)) continue;
    std::vector<std::string> rest;
    for (std::string w; words >> w;) rest.push_back(w);
    double v = 0;
    if (word == "rate" || word == "length" || word == "noise" || word == "seed") {
      if (rest.size() != 1 || !number(rest[0], v) || v < 0) return fail(word + " needs one number");
      if (word == "rate") {
        if (v < 1000 || v > kSynthMaxRate || v != std::floor(v)) return fail("rate must be a whole 1000..192000 Hz");
        p.rate = static_cast<int>(v);
      }
      if (word == "length") p.length = v;
      if (word == "noise") p.noise = v;
      // The value came through a double: a fraction is dropped, and whole numbers above 2^53 may
      // be rounded.
      if (word == "seed") p.seed = static_cast<std::uint64_t>(v);
      continue;
    }
    ProgramItem it;
    if (word == "ofdm") {
      it.kind = ProgramItemKind::Ofdm;
    } else if (word == "fsk") {
      it.kind = ProgramItemKind::Fsk;
    } else if (word == "tone") {
      it.kind = ProgramItemKind::Tone;
    } else if (word == "speech") {
      it.kind = ProgramItemKind::Speech;
    } else if (word == "fade") {
      it.kind = ProgramItemKind::Fade;
    } else {
      return fail("unknown item " + word);
    }
    if (rest.size() < 2 || !number(rest[0], it.at) || !number(rest[1], it.duration) || it.at < 0 || it.duration <= 0) {
      return fail(word + " needs AT and SECONDS");
    }
    // Defaults for an OFDM item, which the keys below may override. At 8000 Hz they give a spacing
    // of 55.6 Hz and tones from about 556 to 2500 Hz.
    it.ofdm.firstCarrier = 10;
    it.ofdm.lastCarrier = 45;
    it.ofdm.useful = 144;
    it.ofdm.prefix = 16;
    for (std::size_t i = 2; i < rest.size(); ++i) {
      const auto eq = rest[i].find('=');
      if (eq == std::string::npos) return fail("expected KEY=VALUE, not " + rest[i]);
      const std::string key = rest[i].substr(0, eq), value = rest[i].substr(eq + 1);
      if (key == "carriers") {
        // Splits at the first dash, so 10-45 gives 10 and 45, while a leading minus leaves the
        // first number empty and is refused.
        const auto dash = value.find('-');
        double a = 0, b = 0;
        if (dash == std::string::npos || !number(value.substr(0, dash), a) || !number(value.substr(dash + 1), b)) {
          return fail("carriers=FIRST-LAST");
        }
        it.ofdm.firstCarrier = static_cast<int>(a);
        it.ofdm.lastCarrier = static_cast<int>(b);
        continue;
      }
      if (key == "modulation") {
        const auto m = modulationFromName(value);
        if (!m) return fail("unknown modulation " + value);
        it.ofdm.modulation = *m;
        continue;
      }
      // From here on each key takes a number. Keys are not matched against the item's kind: one
      // that the kind does not use is stored and has no effect on the rendering.
      if (!number(value, v)) return fail(key + " needs a number");
      if (key == "useful") it.ofdm.useful = v;
      else if (key == "prefix") it.ofdm.prefix = v;
      else if (key == "half") it.ofdm.halfGrid = v != 0;
      else if (key == "snr") it.snrDb = v;
      else if (key == "pilot") it.ofdm.pilotEvery = static_cast<int>(v);
      else if (key == "offset") it.ofdm.offset = v;
      else if (key == "echo") it.ofdm.echoMs = v;
      else if (key == "filter") it.ofdm.txFilter = v != 0;
      else if (key == "clip") {
        if (!(v > 0)) return fail("clip needs a peak-to-average ratio above 0 dB");
        it.ofdm.clipDb = v;
      }
      else if (key == "low") it.low = v;
      else if (key == "high") it.high = v;
      else if (key == "baud") it.baud = v;
      else if (key == "freq") it.frequency = v;
      else if (key == "level") it.level = v;
      else if (key == "depth") it.depthDb = v;
      else return fail("unknown key " + key);
    }
    p.items.push_back(it);
  }
  if (p.length * p.rate > static_cast<double>(kMaxProgramSamples)) {
    error = "the recording would exceed " + std::to_string(kMaxProgramSamples) + " samples";
    return std::nullopt;
  }
  for (const ProgramItem& it : p.items) {
    if (it.kind != ProgramItemKind::Ofdm) continue;
    SynthOptions o = it.ofdm;
    o.rate = p.rate;
    // The real count follows from the item's span at rendering; one symbol is enough to have the
    // other parameters checked.
    o.symbols = 1;
    if (const auto why = validate(o)) {
      error = "ofdm item at " + std::to_string(it.at) + " s: " + *why;
      return std::nullopt;
    }
  }
  return p;
}

// Fills the recording with noise, adds the items in program order, applies the fades, then rounds
// to 16 bits. Expects a program accepted by parseSynthProgram, which bounds the length and has
// checked the OFDM options that synthesize() requires to be valid.
ProgramRecording renderSynthProgram(const SynthProgram& p) {
  const long long total = static_cast<long long>(std::llround(p.length * p.rate));
  std::vector<float> x(static_cast<std::size_t>(total), 0.0f);
  // The background has its own generator, so adding or removing items leaves the noise samples as
  // they were.
  Random noise(p.seed * 7919 + 1);
  for (auto& v : x) v = static_cast<float>(p.noise * noise.gaussian());
  ProgramRecording r;
  // Half-open sample range [a, b) of an item, cut to the recording. With 80000 samples at 8000 Hz,
  // an item at 9 s lasting 3 s gives 72000 to 80000; one that starts beyond the end gives an empty
  // range.
  const auto span = [&](const ProgramItem& it) {
    const long long a = std::clamp<long long>(std::llround(it.at * p.rate), 0, total);
    const long long b = std::clamp<long long>(std::llround((it.at + it.duration) * p.rate), a, total);
    return std::pair{a, b};
  };
  std::uint64_t itemSeed = p.seed;
  for (const ProgramItem& it : p.items) {
    // The seed depends on the item's position, fades included, so inserting a line changes the
    // data of the items after it but not of those before.
    ++itemSeed;
    const auto [a, b] = span(it);
    Random g(itemSeed * 104729);
    switch (it.kind) {
      case ProgramItemKind::Ofdm: {
        SynthOptions o = it.ofdm;
        o.rate = p.rate;
        o.seed = itemSeed;
        // synthesize() must add no noise of its own: the background is already in x, and the ratio
        // is set by the gain below.
        o.snrDb.reset();
        const double symbol = o.useful + o.prefix;
        // Whole symbols only, so the burst may end before b: 8100 samples with 160-sample symbols
        // give 50 symbols. A span shorter than one symbol still gets one.
        o.symbols = std::max(1, static_cast<int>(std::floor(static_cast<double>(b - a) / symbol)));
        const SynthResult s = synthesize(o);
        double power = 0;
        for (auto v : s.samples) power += static_cast<double>(v) * v;
        power /= std::max<std::size_t>(1, s.samples.size());
        // The level follows from the background: noise 100 and 20 dB ask for a mean power of
        // 1,000,000, an RMS of 1000. With noise 0 the gain is 0 and the burst is silent.
        const double target = p.noise * p.noise * std::pow(10.0, it.snrDb / 10.0);
        const double gain = power > 0 ? std::sqrt(target / power) : 0;
        // Bounded by the end of the recording, not by b, since the one-symbol minimum can run past
        // b. The burst entry records this length, with its end exclusive.
        const long long n = std::min<long long>(static_cast<long long>(s.samples.size()), total - a);
        for (long long i = 0; i < n; ++i) x[static_cast<std::size_t>(a + i)] += static_cast<float>(gain * s.samples[i]);
        r.bursts.push_back({a, a + n, o.useful, o.prefix, it.snrDb});
        break;
      }
      case ProgramItemKind::Fsk: {
        // Continuous phase, a fresh random bit every 1 / baud s.
        double phase = 0;
        const double bit = p.rate / it.baud;
        bool high = false;
        for (long long i = a; i < b; ++i) {
          // True at the first sample of each bit, even when a bit is no whole number of samples:
          // at 8000 Hz and 300 baud (26.67 samples) the first draws fall at 0, 27 and 54.
          if (std::fmod(static_cast<double>(i - a), bit) < 1.0) high = (g.next() & 1) != 0;
          // The phase accumulates instead of being computed from i, so a change of frequency
          // causes no jump in the waveform.
          phase += kTwoPi * (high ? it.high : it.low) / p.rate;
          // The factor sqrt(2) turns the level, an RMS value, into the sine's peak.
          x[static_cast<std::size_t>(i)] += static_cast<float>(it.level * std::sqrt(2.0) * std::sin(phase));
        }
        break;
      }
      case ProgramItemKind::Tone:
        for (long long i = a; i < b; ++i) {
          x[static_cast<std::size_t>(i)] +=
              static_cast<float>(it.level * std::sqrt(2.0) * std::sin(kTwoPi * it.frequency * (i - a) / p.rate));
        }
        break;
      case ProgramItemKind::Speech: {
        // Noise through three resonances (formants) that move every 0.1 s,
        // switched on and off in syllables of about 0.2 s.
        double y[3][2] = {};
        double f[3] = {500, 1500, 2500};
        double gate = 1;
        const long long step = std::max<long long>(1, p.rate / 10);
        std::vector<double> out(static_cast<std::size_t>(b - a));
        double power = 0;
        for (long long i = 0; i < b - a; ++i) {
          if (i % step == 0) {
            f[0] = 300 + 600 * g.uniform();
            f[1] = 900 + 1400 * g.uniform();
            f[2] = 2300 + 800 * g.uniform();
            // Decided on every second step only, which makes the 0.2 s syllables. About 70 % are
            // open; the others drop to 0.05, some 26 dB down, not to silence.
            if (i % (2 * step) == 0) gate = g.uniform() < 0.7 ? 1.0 : 0.05;
          }
          const double e = g.gaussian();
          double sum = 0;
          for (int k = 0; k < 3; ++k) {
            const double radius = 0.97;
            // Two-pole resonator tuned to f[k]: y[k][0] is its last output and y[k][1] the one
            // before. The radius must stay below 1 or the output grows without bound.
            const double v = e + 2 * radius * std::cos(kTwoPi * f[k] / p.rate) * y[k][0] - radius * radius * y[k][1];
            y[k][1] = y[k][0];
            y[k][0] = v;
            sum += v / (k + 1);
          }
          out[static_cast<std::size_t>(i)] = gate * sum;
          power += out[static_cast<std::size_t>(i)] * out[static_cast<std::size_t>(i)];
        }
        // Scales to an RMS of level over the whole item, quiet syllables included. That needs the
        // total power first, hence the buffer and second pass. An empty span has power 0 and so
        // avoids the division by zero.
        const double gain = power > 0 ? it.level / std::sqrt(power / static_cast<double>(b - a)) : 0;
        for (long long i = a; i < b; ++i) x[static_cast<std::size_t>(i)] += static_cast<float>(gain * out[static_cast<std::size_t>(i - a)]);
        break;
      }
      case ProgramItemKind::Fade:
        break;
    }
  }
  // Fades last, over everything (a fading path takes noise and signal alike
  // at the receiver's input, as an AGC would show it).
  for (const ProgramItem& it : p.items) {
    if (it.kind != ProgramItemKind::Fade) continue;
    const auto [a, b] = span(it);
    // Amplitude factor at the bottom of the fade: a depth of 20 dB gives 0.1.
    const double floorGain = std::pow(10.0, -it.depthDb / 20.0);
    const double ramp = kFadeRampSeconds * p.rate;
    for (long long i = a; i < b; ++i) {
      // Distance to the nearer end of the fade. It is 0 at the first and last sample, where the
      // gain is therefore 1 and joins the surroundings without a step. A fade shorter than about
      // two ramps, 0.4 s, never reaches its full depth.
      const double edge = std::min(static_cast<double>(i - a), static_cast<double>(b - 1 - i));
      const double w = edge >= ramp ? 1.0 : 0.5 - 0.5 * std::cos(3.141592653589793 * edge / ramp);
      // Multiplies what is there, so overlapping fades add up in dB.
      x[static_cast<std::size_t>(i)] *= static_cast<float>(1.0 - w * (1.0 - floorGain));
    }
  }
  r.samples.resize(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    // Clamped before the cast, so peaks beyond 16 bits saturate instead of wrapping round.
    r.samples[i] = static_cast<std::int16_t>(std::clamp(std::nearbyint(static_cast<double>(x[i])), -32768.0, 32767.0));
  }
  // Items may stand in any order in the program; the truth lists bursts by start time. Bursts with
  // equal starts have no fixed order.
  std::sort(r.bursts.begin(), r.bursts.end(), [](const ProgramBurst& u, const ProgramBurst& v) { return u.start < v.start; });
  return r;
}

// One JSON object per line and burst, empty text when there are none. Positions are in samples
// with an exclusive end, and also in seconds to four decimals.
std::string programTruth(const ProgramRecording& r, int rate) {
  std::string out;
  for (const ProgramBurst& b : r.bursts) {
    char line[300];
    std::snprintf(line, sizeof line,
                  "{\"start\":%lld,\"end\":%lld,\"startSeconds\":%.4f,\"endSeconds\":%.4f,\"useful\":%g,\"prefix\":%g,"
                  "\"snr\":%g}\n",
                  b.start, b.end, static_cast<double>(b.start) / rate, static_cast<double>(b.end) / rate, b.useful,
                  b.prefix, b.snrDb);
    out += line;
  }
  return out;
}

// Returns nullopt when --program is absent, leaving the arguments to the caller; otherwise does
// the whole job and returns the exit code.
std::optional<int> runSynthProgram(int argc, const char* const* argv) {
  std::string program, out;
  bool found = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--program") found = true;
  }
  if (!found) return std::nullopt;
  constexpr std::string_view kTool = "ofdm-synth";
  constexpr const char* kUsage = "usage: ofdm-synth --program FILE --out FILE.wav\n";
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // An option standing last has no value and falls through to the usage error. When one is
    // repeated, the last value counts.
    if ((a == "--program" || a == "--out") && i + 1 < argc) {
      (a == "--program" ? program : out) = argv[++i];
    } else {
      return usageError(kTool, "--program takes only --out beside it, not " + std::string(a), kUsage);
    }
  }
  if (program.empty() || out.empty() || !isWavPath(out)) {
    return usageError(kTool, "--program needs a FILE and --out a .wav file", kUsage);
  }
  std::ifstream in(program);
  if (!in) {
    std::cerr << "ofdm-synth: cannot read the program " << program << "\n";
    return kSynthExitRefused;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string error;
  const auto p = parseSynthProgram(text.str(), error);
  if (!p) {
    std::cerr << "ofdm-synth: " << program << ": " << error << "\n";
    return kSynthExitRefused;
  }
  // Tested before rendering, so a failure here ends the run without a wave file being written.
  if (!standardOutputOpen(kTool)) return kSynthExitOutput;
  const ProgramRecording r = renderSynthProgram(*p);
  try {
    writeWav(out, p->rate, r.samples);
  } catch (const std::exception& e) {
    std::cerr << "ofdm-synth: " << e.what() << "\n";
    return kSynthExitRefused;
  }
  // Printed only after writeWav has returned without throwing. If this output fails, the wave file
  // stays and the exit code reports it.
  return writeStandardOutput(kTool, programTruth(r, p->rate)) ? 0 : kSynthExitOutput;
}

}  // namespace ofdm
