// OFDM recording generator: the signal model, its own random numbers, the file
// writers, the truth JSON and the command-line parser of ofdm-synth.
// No console output and no process exit here; the executable does both.
#include "tools/synth.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "app/command_line.h"
#include "core/numbers.h"

namespace ofdm {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = kTwoPi / 2.0;

// ---------------------------------------------------------------------------
// Random numbers. Own generators so that the same seed gives the same file with
// every compiler and standard library (the std distributions are not portable).

// splitmix64: expands one 64-bit seed into the state of the main generator.
std::uint64_t splitmix64(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// xoshiro256**: fast, good statistical quality, fully specified by its integer ops.
class Random {
 public:
  explicit Random(std::uint64_t seed) {
    for (auto& word : s_) word = splitmix64(seed);
  }

  std::uint64_t next() {
    const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }

  // Uniform in [0, 1), 53 bits.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

  // Uniform integer in [0, n), n small; the top 32 bits scaled, no modulo bias worth
  // speaking of for constellation sizes.
  int below(int n) { return static_cast<int>(((next() >> 32) * static_cast<std::uint64_t>(n)) >> 32); }

  // Standard normal by Box-Muller; the second value of each pair is kept for the
  // next call.
  double gaussian() {
    if (haveSpare_) {
      haveSpare_ = false;
      return spare_;
    }
    // u1 in (0, 1] so that the logarithm is finite.
    const double u1 = static_cast<double>((next() >> 11) + 1) * 0x1.0p-53;
    const double u2 = uniform();
    const double r = std::sqrt(-2.0 * std::log(u1));
    spare_ = r * std::sin(kTwoPi * u2);
    haveSpare_ = true;
    return r * std::cos(kTwoPi * u2);
  }

 private:
  std::array<std::uint64_t, 4> s_{};
  double spare_ = 0.0;
  bool haveSpare_ = false;
};

// Data and noise come from separate streams, so switching the noise on does not
// change the transmitted symbols.
constexpr std::uint64_t kNoiseStream = 0xD1B54A32D192ED03ULL;
// Seed of the pilot pattern: fixed, so that pilots are the same in every recording.
constexpr std::uint64_t kPilotStream = 0x5851F42D4C957F2DULL;
constexpr double kMaxEchoMs = 1000.0;  // ms

// ---------------------------------------------------------------------------
// Constellations.

constexpr double kApskRingRatio = 2.5;  // outer ring radius / inner ring radius
constexpr int kApskInnerPoints = 4;
constexpr int kApskOuterPoints = 12;
constexpr int kQamPoints = 16;

struct Point {
  double amplitude;  // relative, unit mean power over the constellation
  double phase;      // rad
};

// Phase step of a differential PSK for data value m.
double differentialStep(SynthModulation m, int value) {
  switch (m) {
    case SynthModulation::Dbpsk:
      return value * kPi;
    // pi/4-DQPSK: every step turns the phase, never by 0 or pi.
    case SynthModulation::Dqpsk:
      return kPi / 4.0 + value * (kPi / 2.0);
    case SynthModulation::D8psk:
      return value * (kPi / 4.0);
    default:
      return 0.0;
  }
}

int differentialOrder(SynthModulation m) {
  switch (m) {
    case SynthModulation::Dbpsk:
      return 2;
    case SynthModulation::Dqpsk:
      return 4;
    case SynthModulation::D8psk:
      return 8;
    default:
      return 1;
  }
}

// Square 16-QAM: levels -3, -1, 1, 3 on both axes; mean power 10 before scaling.
Point qamPoint(int index) {
  constexpr std::array<double, 4> kLevels = {-3.0, -1.0, 1.0, 3.0};
  const double scale = 1.0 / std::sqrt(10.0);
  const double i = kLevels[static_cast<std::size_t>(index % 4)] * scale;
  const double q = kLevels[static_cast<std::size_t>(index / 4)] * scale;
  return {std::hypot(i, q), std::atan2(q, i)};
}

// 16-APSK: 4 points on the inner ring (on the diagonals), 12 on the outer ring.
Point apskPoint(int index) {
  const double inner = std::sqrt(static_cast<double>(kApskInnerPoints + kApskOuterPoints) /
                                 (kApskInnerPoints + kApskOuterPoints * kApskRingRatio * kApskRingRatio));
  if (index < kApskInnerPoints) return {inner, kPi / 4.0 + index * (kPi / 2.0)};
  const int m = index - kApskInnerPoints;
  return {inner * kApskRingRatio, kPi / 12.0 + m * (kPi / 6.0)};
}

bool isDifferential(SynthModulation m) {
  return m == SynthModulation::Dbpsk || m == SynthModulation::Dqpsk || m == SynthModulation::D8psk;
}

// Coherent PSK: the number of points, and the phase of point `value`. QPSK
// sits on the odd multiples of pi/4, as most coherent modems put it beside
// their BPSK pilots; BPSK and 8PSK share the pilots' lattice.
int coherentOrder(SynthModulation m) {
  switch (m) {
    case SynthModulation::Bpsk:
      return 2;
    case SynthModulation::Qpsk:
      return 4;
    case SynthModulation::Psk8:
      return 8;
    default:
      return 0;
  }
}

double coherentPhase(SynthModulation m, int value) {
  const int order = coherentOrder(m);
  const double offset = m == SynthModulation::Qpsk ? kPi / 4.0 : 0.0;
  return offset + value * (kTwoPi / order);
}

// Windowed-sinc band-pass from lo to hi (Hz; lo <= 0 makes it a low-pass),
// Blackman window, `taps` odd, unit gain in the pass band.
std::vector<double> bandPass(double lo, double hi, int rate, int taps) {
  std::vector<double> h(static_cast<std::size_t>(taps));
  const int mid = taps / 2;
  const double a = std::max(0.0, lo) / rate, b = hi / rate;  // cycles per sample
  for (int i = 0; i < taps; ++i) {
    const double n = i - mid;
    const double ideal = n == 0 ? 2.0 * (b - a) : (std::sin(kTwoPi * b * n) - std::sin(kTwoPi * a * n)) / (kPi * n);
    const double w = 0.42 - 0.5 * std::cos(kTwoPi * i / (taps - 1)) + 0.08 * std::cos(2.0 * kTwoPi * i / (taps - 1));
    h[static_cast<std::size_t>(i)] = ideal * w;
  }
  return h;
}

// The transmitter after the modulator: the clipper, then the band-pass. The
// filter's transition (about 5.5 rate / taps wide for the Blackman window)
// lies beyond the outermost tones, so that the band stays flat and the
// clipper's products next to it pass, as from a real transmitter.
void transmit(std::vector<double>& signal, const SynthOptions& o, double lowestHz, double highestHz) {
  if (o.clipDb) {
    // Clipping lowers the mean power too: the limit is found again from the
    // clipped signal's power, which settles in a few rounds.
    const double ratio = std::pow(10.0, *o.clipDb / 20.0);
    const auto n = static_cast<double>(std::max<std::size_t>(1, signal.size()));
    double power = 0.0;
    for (double v : signal) power += v * v;
    double limit = std::sqrt(power / n) * ratio;
    constexpr int kRounds = 8;
    for (int round = 0; round < kRounds; ++round) {
      double clipped = 0.0;
      for (double v : signal) clipped += std::min(v * v, limit * limit);
      limit = std::sqrt(clipped / n) * ratio;
    }
    for (double& v : signal) v = std::clamp(v, -limit, limit);
  }
  if (o.txFilter) {
    const int taps = std::max(kSynthMinFilterTaps, 2 * static_cast<int>(std::ceil(o.prefix)) + 1);
    const double spacing = o.rate / o.useful;
    const double transition = 5.5 * o.rate / taps;
    const double lo = lowestHz - spacing - 0.5 * transition;
    const double hi = std::min(0.5 * o.rate, highestHz + spacing + 0.5 * transition);
    const std::vector<double> h = bandPass(lo, hi, o.rate, taps);
    // Centred: the filter moves no symbol in time.
    const auto n = static_cast<long long>(signal.size());
    const int mid = taps / 2;
    std::vector<double> out(signal.size(), 0.0);
    for (long long i = 0; i < n; ++i) {
      const long long jLo = std::max(0LL, i + mid - (n - 1)), jHi = std::min<long long>(taps - 1, i + mid);
      double acc = 0.0;
      for (long long j = jLo; j <= jHi; ++j) acc += h[static_cast<std::size_t>(j)] * signal[i + mid - j];
      out[i] = acc;
    }
    signal = std::move(out);
  }
}

// First sample (0-based, after the silence) of symbol s: the first n with
// n >= s * symbolLength. Computed the same way for every s, so consecutive symbols
// partition the samples.
long long symbolStart(long long s, double symbolLength) {
  return static_cast<long long>(std::ceil(static_cast<double>(s) * symbolLength));
}

double shiftOf(const SynthOptions& o) { return o.halfGrid ? 0.5 : 0.0; }

double carrierFrequency(const SynthOptions& o, int k) {  // Hz
  return (k + shiftOf(o)) * o.rate / o.useful + o.offset;
}

int effectiveSymbols(const SynthOptions& o) {
  return o.symbols > 0 ? o.symbols : defaultSymbolCount(o.useful + o.prefix, kSynthLoadedSamples);
}

std::string number(double v) {
  std::array<char, 64> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  (void)ec;
  return std::string(buf.data(), end);
}

// An output file that appears complete or not at all. A regular file (new,
// or existing, also behind a link) is written as a temporary file in the same
// directory and renamed over the name once every byte is stored, so a failed
// write (a full disk, a file size limit) leaves no cut file and an old file
// as it was. Anything else that exists under the name (a device, a pipe) is
// written in place, as there is nothing to replace.
class OutputFile {
 public:
  explicit OutputFile(const std::string& path) : path_(path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd_ < 0) fail(std::strerror(errno));
      return;
    }
    // Behind a link, the file it names is replaced, not the link.
    std::string target = path;
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
      target = resolved;
      std::free(resolved);
    }
    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    for (int attempt = 0; fd_ < 0; ++attempt) {
      temp_ = dir + "." + base + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
      // 0666 less the umask, the mode a file created by name would get.
      fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ < 0 && (errno != EEXIST || attempt >= kTempAttempts)) {
        temp_.clear();
        fail(std::strerror(errno));
      }
    }
    target_ = target;
  }
  ~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  int fd() const { return fd_; }

  void write(const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail(n < 0 ? std::strerror(errno) : "write failed");
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }

  // Every byte stored: the file takes the name.
  void commit() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail(std::strerror(errno));
    if (temp_.empty()) return;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) fail(std::strerror(errno));
    temp_.clear();
  }

  [[noreturn]] void fail(const std::string& why) const {
    throw std::runtime_error("cannot write " + path_ + ": " + why);
  }

 private:
  static constexpr int kTempAttempts = 100;  // names tried beside the output
  std::string path_;                         // as given, for the messages
  std::string target_;                       // the name the finished file takes
  std::string temp_;                         // the temporary file while it is being written
  int fd_ = -1;
};

void writeBytes(const std::string& path, const char* data, std::size_t size) {
  OutputFile out(path);
  out.write(data, size);
  out.commit();
}

void putLe(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void putTag(std::vector<std::uint8_t>& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
}

}  // namespace

std::string_view modulationName(SynthModulation m) {
  switch (m) {
    case SynthModulation::Dbpsk:
      return "dbpsk";
    case SynthModulation::Dqpsk:
      return "dqpsk";
    case SynthModulation::D8psk:
      return "d8psk";
    case SynthModulation::Qam16:
      return "qam16";
    case SynthModulation::Apsk16:
      return "apsk16";
    case SynthModulation::Bpsk:
      return "bpsk";
    case SynthModulation::Qpsk:
      return "qpsk";
    case SynthModulation::Psk8:
      return "8psk";
  }
  return "dqpsk";
}

std::optional<SynthModulation> modulationFromName(std::string_view name) {
  for (auto m : {SynthModulation::Dbpsk, SynthModulation::Dqpsk, SynthModulation::D8psk, SynthModulation::Qam16,
                 SynthModulation::Apsk16, SynthModulation::Bpsk, SynthModulation::Qpsk, SynthModulation::Psk8}) {
    if (modulationName(m) == name) return m;
  }
  return std::nullopt;
}

int defaultSymbolCount(double symbolLength, long long neededSamples) {
  if (!(symbolLength > 0.0)) return kSynthExtraSymbols;
  const double covering = std::ceil(static_cast<double>(neededSamples) / symbolLength);
  constexpr double kMaxCount = 1.0e9;
  return static_cast<int>(std::min(covering, kMaxCount)) + kSynthExtraSymbols;
}

std::optional<std::string> applyWaveform(const WaveformEntry& w, SynthOptions& o) {
  if (!w.cyclicPrefix) return w.name + " has windowed symbols without a cyclic prefix, which ofdm-synth does not make";
  if (w.modulation.empty()) return w.name + " names no modulation";
  const auto modulation = modulationFromName(w.modulation.front());
  if (!modulation) return w.name + ": unknown modulation " + w.modulation.front();
  o.useful = w.usefulMs * 1e-3 * o.rate;
  o.prefix = w.guardMs * 1e-3 * o.rate;
  const double spacing = o.rate / o.useful;  // Hz
  const double halfSpan = 0.5 * (w.carriers - 1) * spacing;
  const double lowest = w.lowestHz ? *w.lowestHz : (w.centreHz ? *w.centreHz : 0.25 * o.rate) - halfSpan;  // Hz
  // The nearer of the grids k * spacing and (k + 0.5) * spacing.
  const long long halves = std::llround(2.0 * lowest / spacing);
  if (halves < 2) return w.name + " has no room below its lowest carrier at " + std::to_string(o.rate) + " Hz";
  o.halfGrid = halves % 2 != 0;
  o.firstCarrier = static_cast<int>(halves / 2);
  o.lastCarrier = o.firstCarrier + w.carriers - 1;
  o.modulation = *modulation;
  o.pilotEvery = w.pilotSymbolEvery.value_or(0);
  o.edgePilots = w.edgePilots;
  return std::nullopt;
}

std::optional<std::string> validate(const SynthOptions& o) {
  if (o.rate < 1 || o.rate > kSynthMaxRate) {
    return "sampling frequency " + std::to_string(o.rate) + " Hz is outside 1.." + std::to_string(kSynthMaxRate) +
           " Hz";
  }
  if (!std::isfinite(o.useful) || o.useful <= 0.0) {
    return "useful length must be a positive number of samples";
  }
  if (o.useful > kSynthMaxSamples) {
    return "useful length above " + std::to_string(kSynthMaxSamples) + " samples";
  }
  if (!std::isfinite(o.prefix) || o.prefix < 0.0) {
    return "prefix length must not be negative";
  }
  if (o.prefix > o.useful) {
    return "prefix of " + number(o.prefix) + " samples is longer than the useful part of " + number(o.useful) +
           " samples";
  }
  if (o.firstCarrier < 0) return "carrier numbers must not be negative";
  if (o.firstCarrier > o.lastCarrier) {
    return "first carrier " + std::to_string(o.firstCarrier) + " is above the last carrier " +
           std::to_string(o.lastCarrier);
  }
  if (o.lastCarrier - o.firstCarrier + 1 > kSynthMaxCarriers) {
    return "more than " + std::to_string(kSynthMaxCarriers) + " carriers";
  }
  if (!std::isfinite(o.offset)) return "frequency offset must be a finite number";
  const double lowest = carrierFrequency(o, o.firstCarrier);
  const double highest = carrierFrequency(o, o.lastCarrier);
  const double nyquist = o.rate / 2.0;
  if (highest >= nyquist) {
    return "carrier " + std::to_string(o.lastCarrier) + " at " + number(highest) +
           " Hz is at or above half the sampling frequency (" + number(nyquist) + " Hz)";
  }
  if (lowest <= 0.0) {
    return "carrier " + std::to_string(o.firstCarrier) + " at " + number(lowest) + " Hz is not above 0 Hz";
  }
  if (!std::isfinite(o.amplitude) || o.amplitude <= 0.0 || o.amplitude > kInt16Max) {
    return "amplitude must be above 0 and at most 32767";
  }
  if (o.snrDb && !std::isfinite(*o.snrDb)) return "signal-to-noise ratio must be finite";
  if (!std::isfinite(o.dc)) return "dc offset must be a finite number";
  if (o.symbols < 0) return "number of symbols must be at least 1";
  if (o.silence < 0) return "silence must not be negative";
  if (o.pilotEvery < 0) return "pilot spacing must not be negative";
  if (o.edgePilots) {
    if (o.pilotEvery == 0) return "edge pilots need pilot symbols (--pilot-symbol-every N)";
    if (o.firstCarrier < 1 || carrierFrequency(o, o.firstCarrier - 1) <= 0.0) {
      return "no room for an edge pilot below carrier " + std::to_string(o.firstCarrier);
    }
    if (carrierFrequency(o, o.lastCarrier + 1) >= o.rate / 2.0) {
      return "no room for an edge pilot above carrier " + std::to_string(o.lastCarrier) +
             " below half the sampling frequency";
    }
  }
  if (o.clipDb && (!std::isfinite(*o.clipDb) || *o.clipDb <= 0.0)) {
    return "clipping level must be a peak-to-average ratio above 0 dB";
  }
  if (!std::isfinite(o.echoMs) || o.echoMs < 0.0 || o.echoMs > kMaxEchoMs) {
    return "echo delay must be 0 to " + number(kMaxEchoMs) + " ms";
  }
  if (!std::isfinite(o.echoDb) || o.echoDb > 0.0) return "echo level must be at most 0 dB";
  const long long total = o.silence + symbolStart(effectiveSymbols(o), o.useful + o.prefix);
  if (total > kSynthMaxSamples) {
    return "recording of " + std::to_string(total) + " samples is longer than " + std::to_string(kSynthMaxSamples);
  }
  return std::nullopt;
}

SynthResult synthesize(const SynthOptions& o) {
  const double symbolLength = o.useful + o.prefix;  // samples
  const int symbols = effectiveSymbols(o);
  const int carriers = o.lastCarrier - o.firstCarrier + 1;
  const long long signalSamples = symbolStart(symbols, symbolLength);

  // Data: amplitude and phase of every carrier in every symbol, drawn symbol by
  // symbol, carrier by carrier, after one random start phase per carrier.
  Random data(o.seed);
  std::vector<double> phase(static_cast<std::size_t>(carriers));
  for (auto& p : phase) p = kTwoPi * data.uniform();
  std::vector<Point> points(static_cast<std::size_t>(carriers) * symbols);
  for (int s = 0; s < symbols; ++s) {
    for (int c = 0; c < carriers; ++c) {
      Point& pt = points[static_cast<std::size_t>(s) * carriers + c];
      if (isDifferential(o.modulation)) {
        // The first symbol carries the start phase as the reference of the steps.
        if (s > 0) {
          phase[c] += differentialStep(o.modulation, data.below(differentialOrder(o.modulation)));
          phase[c] = std::fmod(phase[c], kTwoPi);
        }
        pt = {1.0, phase[c]};
      } else if (const int order = coherentOrder(o.modulation); order > 0) {
        pt = {1.0, coherentPhase(o.modulation, data.below(order))};
      } else if (o.modulation == SynthModulation::Qam16) {
        pt = qamPoint(data.below(kQamPoints));
      } else {
        pt = apskPoint(data.below(kApskInnerPoints + kApskOuterPoints));
      }
    }
  }
  // The tones: the data carriers, and with edge pilots one more on each side,
  // silent but on the pilot symbols.
  const int edge = o.edgePilots ? 1 : 0;
  const int tones = carriers + 2 * edge;
  std::vector<Point> toneValues(static_cast<std::size_t>(tones) * symbols, Point{0.0, 0.0});
  for (int s = 0; s < symbols; ++s) {
    for (int c = 0; c < carriers; ++c) {
      toneValues[static_cast<std::size_t>(s) * tones + c + edge] = points[static_cast<std::size_t>(s) * carriers + c];
    }
  }
  // Pilot symbols replace the data of every pilotEvery-th symbol (the data are
  // drawn all the same, so the other symbols do not change): BPSK, the same
  // pattern in every pilot and every recording; the edge pilots' values come
  // after the data carriers' in the pattern.
  if (o.pilotEvery > 0) {
    Random pattern(kPilotStream);
    std::vector<double> pilot(static_cast<std::size_t>(tones));
    for (int c = 0; c < carriers; ++c) pilot[static_cast<std::size_t>(c + edge)] = pattern.below(2) * kPi;
    if (edge) {
      pilot.front() = pattern.below(2) * kPi;
      pilot.back() = pattern.below(2) * kPi;
    }
    for (int s = 0; s < symbols; s += o.pilotEvery) {
      for (int c = 0; c < tones; ++c) toneValues[static_cast<std::size_t>(s) * tones + c] = {1.0, pilot[c]};
    }
  }

  // Signal in continuous time, sampled at n / rate. In symbol s carrier k is
  // a cos(w (n - u_s) + phi) over the whole symbol, u_s being the start of the
  // useful part in samples: the prefix is the tone continued backwards, a cyclic
  // copy of the end of the useful part on the integer grid and an inverted copy on
  // the half grid. Within a symbol the tone advances by a rotation per sample,
  // started afresh from cos/sin at every symbol.
  std::vector<double> signal(static_cast<std::size_t>(signalSamples), 0.0);
  std::vector<double> omega(static_cast<std::size_t>(tones));  // rad/sample
  for (int c = 0; c < tones; ++c) {
    omega[c] = kTwoPi * carrierFrequency(o, o.firstCarrier - edge + c) / o.rate;
  }
  for (int s = 0; s < symbols; ++s) {
    const long long begin = symbolStart(s, symbolLength);
    const long long end = std::min(symbolStart(s + 1, symbolLength), signalSamples);
    if (begin >= end) continue;
    const double usefulStart = s * symbolLength + o.prefix;  // samples
    const double tau0 = static_cast<double>(begin) - usefulStart;
    double* out = signal.data() + begin;
    const long long count = end - begin;
    for (int c = 0; c < tones; ++c) {
      const Point& pt = toneValues[static_cast<std::size_t>(s) * tones + c];
      if (pt.amplitude == 0.0) continue;
      const double start = omega[c] * tau0 + pt.phase;
      double re = pt.amplitude * std::cos(start);
      double im = pt.amplitude * std::sin(start);
      const double cw = std::cos(omega[c]);
      const double sw = std::sin(omega[c]);
      for (long long i = 0; i < count; ++i) {
        out[i] += re;
        const double nextRe = re * cw - im * sw;
        im = re * sw + im * cw;
        re = nextRe;
      }
    }
  }
  transmit(signal, o, carrierFrequency(o, o.firstCarrier - edge), carrierFrequency(o, o.lastCarrier + edge));

  // A second propagation path: the signal again, later by echoMs (a fractional
  // delay, linearly interpolated) and weaker by echoDb, as an HF echo.
  if (o.echoMs > 0.0) {
    const double delay = o.echoMs * 1e-3 * o.rate;  // samples
    const double gain = std::pow(10.0, o.echoDb / 20.0);
    const auto whole = static_cast<long long>(std::floor(delay));
    const double frac = delay - static_cast<double>(whole);
    for (long long n = signalSamples - 1; n >= whole; --n) {
      const double late = signal[n - whole];
      const double earlier = n - whole - 1 >= 0 ? signal[n - whole - 1] : 0.0;
      signal[n] += gain * ((1.0 - frac) * late + frac * earlier);
    }
  }

  // Scale the peak to the amplitude, then noise relative to the mean power, dc,
  // round half to even and clip. The silence stays exact zeros.
  double peak = 0.0;
  for (double v : signal) peak = std::max(peak, std::abs(v));
  const double scale = peak > 0.0 ? o.amplitude / peak : 1.0;
  double power = 0.0;
  for (double& v : signal) {
    v *= scale;
    power += v * v;
  }
  if (signalSamples > 0) power /= static_cast<double>(signalSamples);
  double noiseSigma = 0.0;
  if (o.snrDb) noiseSigma = std::sqrt(power / std::pow(10.0, *o.snrDb / 10.0));
  Random noise(o.seed ^ kNoiseStream);

  SynthResult result;
  result.samples.assign(static_cast<std::size_t>(o.silence), 0);
  result.samples.reserve(static_cast<std::size_t>(o.silence + signalSamples));
  for (double v : signal) {
    if (o.snrDb) v += noiseSigma * noise.gaussian();
    v = std::nearbyint(v + o.dc);
    v = std::clamp(v, static_cast<double>(kInt16Min), static_cast<double>(kInt16Max));
    result.samples.push_back(static_cast<std::int16_t>(v));
  }

  SynthTruth& t = result.truth;
  t.rate = o.rate;
  t.useful = o.useful;
  t.prefix = o.prefix;
  t.symbol = symbolLength;
  t.spacing = o.rate / o.useful;
  t.channelShift = shiftOf(o);
  t.firstCarrier = o.firstCarrier;
  t.lastCarrier = o.lastCarrier;
  t.modulation = o.modulation;
  t.samples = static_cast<long long>(result.samples.size());
  t.symbols = symbols;
  t.silence = o.silence;
  t.offset = o.offset;
  t.seed = o.seed;
  t.pilotSymbolEvery = o.pilotEvery;
  if (o.edgePilots) t.pilotCarriers = {o.firstCarrier - 1, o.lastCarrier + 1};
  t.clipDb = o.clipDb;
  t.txFilter = o.txFilter;
  return result;
}

std::vector<std::uint8_t> wavBytes(int rate, std::span<const std::int16_t> samples) {
  constexpr std::uint32_t kFmtChunkSize = 16;  // bytes
  constexpr std::uint32_t kPcm = 1;
  constexpr std::uint32_t kChannels = 1;
  constexpr std::uint32_t kBitsPerSample = 16;
  constexpr std::uint32_t kBlockAlign = kChannels * kBitsPerSample / 8;  // bytes
  constexpr std::uint32_t kHeaderAfterRiffSize = 36;                     // bytes from "WAVE" to the data
  const auto dataSize = static_cast<std::uint32_t>(samples.size() * kBlockAlign);
  const auto rate32 = static_cast<std::uint32_t>(rate);

  std::vector<std::uint8_t> out;
  out.reserve(44 + dataSize);
  putTag(out, "RIFF");
  putLe(out, kHeaderAfterRiffSize + dataSize, 4);
  putTag(out, "WAVE");
  putTag(out, "fmt ");
  putLe(out, kFmtChunkSize, 4);
  putLe(out, kPcm, 2);
  putLe(out, kChannels, 2);
  putLe(out, rate32, 4);
  putLe(out, rate32 * kBlockAlign, 4);
  putLe(out, kBlockAlign, 2);
  putLe(out, kBitsPerSample, 2);
  putTag(out, "data");
  putLe(out, dataSize, 4);
  for (std::int16_t v : samples) putLe(out, static_cast<std::uint16_t>(v), 2);
  return out;
}

std::string txtText(int rate, std::span<const std::int16_t> samples) {
  std::string out = std::to_string(rate) + "\n";
  out.reserve(samples.size() * 7 + out.size());
  for (std::int16_t v : samples) {
    out += std::to_string(v);
    out += '\n';
  }
  return out;
}

void writeWav(const std::string& path, int rate, std::span<const std::int16_t> samples) {
  const auto bytes = wavBytes(rate, samples);
  writeBytes(path, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void writeTxt(const std::string& path, int rate, std::span<const std::int16_t> samples) {
  const auto text = txtText(rate, samples);
  writeBytes(path, text.data(), text.size());
}

namespace {

constexpr std::array<std::pair<SampleFormat, std::string_view>, 8> kSampleFormatNames = {{
    {SampleFormat::Pcm8, "pcm8"},
    {SampleFormat::Pcm16, "pcm16"},
    {SampleFormat::Pcm24, "pcm24"},
    {SampleFormat::Pcm32, "pcm32"},
    {SampleFormat::Float32, "float32"},
    {SampleFormat::Float64, "float64"},
    {SampleFormat::ALaw, "alaw"},
    {SampleFormat::MuLaw, "ulaw"},
}};

int sndfileSubtype(SampleFormat f) {
  switch (f) {
    case SampleFormat::Pcm8:
      return SF_FORMAT_PCM_U8;  // 8-bit wave data is unsigned
    case SampleFormat::Pcm16:
      return SF_FORMAT_PCM_16;
    case SampleFormat::Pcm24:
      return SF_FORMAT_PCM_24;
    case SampleFormat::Pcm32:
      return SF_FORMAT_PCM_32;
    case SampleFormat::Float32:
      return SF_FORMAT_FLOAT;
    case SampleFormat::Float64:
      return SF_FORMAT_DOUBLE;
    case SampleFormat::ALaw:
      return SF_FORMAT_ALAW;
    case SampleFormat::MuLaw:
      return SF_FORMAT_ULAW;
  }
  return SF_FORMAT_PCM_16;
}

struct SndfileCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};

}  // namespace

std::string_view sampleFormatName(SampleFormat f) {
  for (const auto& [format, name] : kSampleFormatNames) {
    if (format == f) return name;
  }
  return "pcm16";
}

std::optional<SampleFormat> sampleFormatFromName(std::string_view name) {
  for (const auto& [format, n] : kSampleFormatNames) {
    if (n == name) return format;
  }
  return std::nullopt;
}

void writeWaveFile(const std::string& path, int rate, std::span<const std::int16_t> samples, SampleFormat format,
                   int channels) {
  if (format == SampleFormat::Pcm16 && channels == 1) {
    writeWav(path, rate, samples);
    return;
  }
  // The usual rule of the wave format: the extensible header where the plain
  // one cannot say enough (channel layout, PCM wider than 16 bits).
  const bool wide = format == SampleFormat::Pcm24 || format == SampleFormat::Pcm32;
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = (channels > 2 || wide ? SF_FORMAT_WAVEX : SF_FORMAT_WAV) | sndfileSubtype(format);
  OutputFile out(path);
  std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open_fd(out.fd(), SFM_WRITE, &info, SF_FALSE));
  if (!file) out.fail(sf_strerror(nullptr));

  // Integer formats take the shorts as they are: libsndfile widens them
  // exactly to 24 and 32 bits and keeps the high byte for 8 bits. Float
  // samples are written as v / 32768, full scale 1.0, which both float
  // widths hold exactly.
  const bool floating = format == SampleFormat::Float32 || format == SampleFormat::Float64;
  constexpr std::size_t kBlockFrames = 4096;
  const auto ch = static_cast<std::size_t>(channels);
  std::vector<short> shorts;
  std::vector<double> doubles;
  for (std::size_t at = 0; at < samples.size(); at += kBlockFrames) {
    const std::size_t n = std::min(kBlockFrames, samples.size() - at);
    sf_count_t written = 0;
    if (floating) {
      doubles.resize(n * ch);
      for (std::size_t i = 0; i < n * ch; ++i) doubles[i] = samples[at + i / ch] / 32768.0;
      written = sf_writef_double(file.get(), doubles.data(), static_cast<sf_count_t>(n));
    } else {
      shorts.resize(n * ch);
      for (std::size_t i = 0; i < n * ch; ++i) shorts[i] = samples[at + i / ch];
      written = sf_writef_short(file.get(), shorts.data(), static_cast<sf_count_t>(n));
    }
    if (written != static_cast<sf_count_t>(n)) out.fail(sf_strerror(file.get()));
  }
  // The header is completed on closing; a failure there shows as an error
  // of the closed file or as a file shorter than written.
  sf_write_sync(file.get());
  const int failed = sf_error(file.get());
  if (sf_close(file.release()) != 0 || failed != SF_ERR_NO_ERROR) out.fail("close failed");
  out.commit();
}

std::string truthJson(const SynthTruth& t) {
  nlohmann::ordered_json j;
  j["rate"] = t.rate;
  j["useful"] = t.useful;
  j["prefix"] = t.prefix;
  j["symbol"] = t.symbol;
  j["spacing"] = t.spacing;
  j["channelShift"] = t.channelShift;
  j["firstCarrier"] = t.firstCarrier;
  j["lastCarrier"] = t.lastCarrier;
  j["modulation"] = std::string(modulationName(t.modulation));
  j["samples"] = t.samples;
  j["symbols"] = t.symbols;
  j["silence"] = t.silence;
  j["offset"] = t.offset;
  j["seed"] = t.seed;
  j["pilotSymbolEvery"] = t.pilotSymbolEvery > 0 ? nlohmann::ordered_json(t.pilotSymbolEvery) : nullptr;
  j["pilotCarriers"] = t.pilotCarriers;
  j["clipDb"] = t.clipDb ? nlohmann::ordered_json(*t.clipDb) : nullptr;
  j["txFilter"] = t.txFilter;
  return j.dump();
}

bool isWavPath(std::string_view path) {
  constexpr std::string_view kExt = ".wav";
  if (path.size() < kExt.size()) return false;
  const auto tail = path.substr(path.size() - kExt.size());
  return std::equal(tail.begin(), tail.end(), kExt.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// ---------------------------------------------------------------------------
// Command line.

namespace {

std::string_view withoutPlus(std::string_view s) { return (s.size() > 1 && s[0] == '+') ? s.substr(1) : s; }

template <class Int>
bool parseWhole(std::string_view text, Int& out) {
  text = withoutPlus(text);
  if (text.empty()) return false;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && ptr == text.data() + text.size();
}

bool parseReal(std::string_view text, double& out) {
  text = withoutPlus(text);
  if (text.empty()) return false;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out, std::chars_format::general);
  return ec == std::errc{} && ptr == text.data() + text.size() && std::isfinite(out);
}

// "A-B", or a single carrier number "A".
bool parseCarriers(std::string_view text, int& first, int& last) {
  const auto dash = text.find('-', 1);
  if (dash == std::string_view::npos) {
    if (!parseWhole(text, first)) return false;
    last = first;
    return true;
  }
  return parseWhole(text.substr(0, dash), first) && parseWhole(text.substr(dash + 1), last);
}

}  // namespace

constexpr double kCommandUseful = 144;  // samples
constexpr double kCommandPrefix = 16;   // samples
constexpr int kCommandFirstCarrier = 10;
constexpr int kCommandLastCarrier = 45;
constexpr double kCommandSnrDb = 25;  // dB
constexpr int kCommandSilence = 400;  // samples
constexpr std::uint64_t kCommandSeed = 8;

SynthParse parseSynthArgs(int argc, const char* const* argv) {
  SynthParse parse;
  SynthCommand cmd;
  SynthOptions& o = cmd.options;
  // Without options the command makes the demo's clean, realistic case, so a
  // first experiment gives a clean grade: 8000 Hz, useful part 144 (18 ms),
  // prefix 16, carriers 10..45 on the half grid, 25 dB SNR, a short silence.
  // The library's own defaults (the old figures) stay reachable by options.
  o.useful = kCommandUseful;
  o.prefix = kCommandPrefix;
  o.firstCarrier = kCommandFirstCarrier;
  o.lastCarrier = kCommandLastCarrier;
  o.halfGrid = true;
  o.snrDb = kCommandSnrDb;
  o.silence = kCommandSilence;
  o.seed = kCommandSeed;
  bool haveOut = false;
  bool haveSymbols = false;
  bool haveFileFormat = false;  // --format or --channels, which only a wave file has
  bool haveRate = false;
  std::string waveform;                  // --waveform NAME
  std::vector<std::string> waveformSet;  // options given that --waveform sets too

  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    switch (commonOption(arg)) {
      case CommonOption::Help:
        parse.help = true;
        return parse;
      case CommonOption::Version:
        parse.version = true;
        return parse;
      case CommonOption::None:
        break;
    }
    if (arg.substr(0, 2) != "--" || arg.size() == 2) {
      parse.error = "unexpected argument '" + std::string(arg) + "'";
      parse.unknownArgument = true;
      return parse;
    }
    std::string_view name = arg;
    std::optional<std::string_view> inlineValue;
    if (const auto eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      inlineValue = arg.substr(eq + 1);
    }
    constexpr std::array<std::string_view, 8> kShaping = {
        "--useful",    "--prefix",     "--carriers",    "--half-grid",
        "--full-grid", "--modulation", "--edge-pilots", "--pilot-symbol-every"};
    if (std::find(kShaping.begin(), kShaping.end(), name) != kShaping.end() || name == "--pilot-every") {
      waveformSet.emplace_back(name);
    }
    if (name == "--half-grid") {
      if (inlineValue) {
        parse.error = "option --half-grid takes no value";
        return parse;
      }
      o.halfGrid = true;
      continue;
    }
    if (name == "--tx-filter" || name == "--edge-pilots") {
      if (inlineValue) {
        parse.error = "option " + std::string(name) + " takes no value";
        return parse;
      }
      if (name == "--tx-filter") o.txFilter = true;
      if (name == "--edge-pilots") o.edgePilots = true;
      continue;
    }
    if (name == "--full-grid" || name == "--no-noise") {
      if (inlineValue) {
        parse.error = "option " + std::string(name) + " takes no value";
        return parse;
      }
      if (name == "--full-grid") o.halfGrid = false;
      if (name == "--no-noise") o.snrDb.reset();
      continue;
    }
    constexpr std::array<std::string_view, 20> kValued = {
        "--rate",      "--useful", "--prefix",   "--carriers",    "--modulation", "--symbols",
        "--amplitude", "--snr",    "--silence",  "--dc",          "--offset",     "--seed",
        "--out",       "--format", "--channels", "--pilot-every", "--echo",       "--pilot-symbol-every",
        "--clip",      "--waveform"};
    if (std::find(kValued.begin(), kValued.end(), name) == kValued.end()) {
      parse.error = "unknown option " + std::string(name);
      parse.unknownArgument = true;
      return parse;
    }
    std::string_view value;
    if (inlineValue) {
      value = *inlineValue;
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      parse.error = "option " + std::string(name) + " needs a value";
      return parse;
    }
    const auto malformed = [&](const char* what) {
      parse.error = "malformed " + std::string(what) + " for " + std::string(name) + ": '" + std::string(value) + "'";
    };

    bool ok = true;
    const char* what = "number";
    double real = 0.0;
    if (name == "--rate") {
      what = "integer";
      ok = parseWhole(value, o.rate);
      haveRate = true;
    } else if (name == "--waveform") {
      waveform = std::string(value);
    } else if (name == "--useful") {
      ok = parseReal(value, o.useful);
    } else if (name == "--prefix") {
      ok = parseReal(value, o.prefix);
    } else if (name == "--carriers") {
      what = "carrier range (A-B)";
      ok = parseCarriers(value, o.firstCarrier, o.lastCarrier);
    } else if (name == "--modulation") {
      const auto m = modulationFromName(value);
      if (!m) {
        parse.error = "unknown modulation '" + std::string(value) +
                      "' (dbpsk, dqpsk, d8psk, bpsk, qpsk, 8psk, qam16, apsk16)";
        return parse;
      }
      o.modulation = *m;
    } else if (name == "--symbols") {
      what = "integer";
      ok = parseWhole(value, o.symbols);
      if (ok && o.symbols < 1) {
        parse.error = "number of symbols must be at least 1";
        return parse;
      }
      haveSymbols = true;
    } else if (name == "--amplitude") {
      ok = parseReal(value, o.amplitude);
    } else if (name == "--snr") {
      ok = parseReal(value, real);
      if (ok) o.snrDb = real;
    } else if (name == "--silence") {
      what = "integer";
      ok = parseWhole(value, o.silence);
    } else if (name == "--dc") {
      ok = parseReal(value, o.dc);
    } else if (name == "--offset") {
      ok = parseReal(value, o.offset);
    } else if (name == "--seed") {
      what = "integer";
      ok = parseWhole(value, o.seed);
    } else if (name == "--pilot-every" || name == "--pilot-symbol-every") {
      what = "integer";
      ok = parseWhole(value, o.pilotEvery);
    } else if (name == "--clip") {
      ok = parseReal(value, real);
      if (ok) o.clipDb = real;
    } else if (name == "--echo") {
      // MS:DB, the delay and the level of the second path.
      what = "echo (MS:DB)";
      const auto colon = value.find(':');
      ok = colon != std::string_view::npos && parseReal(value.substr(0, colon), o.echoMs) &&
           parseReal(value.substr(colon + 1), o.echoDb);
    } else if (name == "--format") {
      const auto f = sampleFormatFromName(value);
      if (!f) {
        parse.error = "unknown sample format '" + std::string(value) +
                      "' (pcm8, pcm16, pcm24, pcm32, float32, float64, alaw, ulaw)";
        return parse;
      }
      cmd.format = *f;
      haveFileFormat = true;
    } else if (name == "--channels") {
      what = "integer";
      ok = parseWhole(value, cmd.channels);
      if (ok && (cmd.channels < 1 || cmd.channels > kSynthMaxChannels)) {
        parse.error = "number of channels must be 1.." + std::to_string(kSynthMaxChannels);
        return parse;
      }
      haveFileFormat = true;
    } else {  // --out
      if (value.empty()) {
        parse.error = "option --out needs a file name";
        return parse;
      }
      cmd.outPath = std::string(value);
      haveOut = true;
    }
    if (!ok) {
      malformed(what);
      return parse;
    }
  }

  if (!haveOut) {
    parse.error = "missing --out FILE";
    return parse;
  }
  if (!waveform.empty()) {
    const WaveformEntry* w = findWaveform(waveform);
    if (!w) {
      std::string names;
      for (const WaveformEntry& e : builtInWaveforms()) names += (names.empty() ? "" : ", ") + e.name;
      parse.error = "unknown waveform '" + waveform + "' (" + names + ")";
      return parse;
    }
    if (!waveformSet.empty()) {
      parse.error =
          "--waveform sets the useful part, prefix, carriers, grid, modulation and pilots: " + waveformSet.front() +
          " cannot go with it";
      return parse;
    }
    if (!haveRate) o.rate = w->rate;
    if (auto error = applyWaveform(*w, o)) {
      parse.error = *error;
      return parse;
    }
  }
  cmd.wave = isWavPath(cmd.outPath);
  if (haveFileFormat && !cmd.wave) {
    parse.error = "--format and --channels need a wave file (--out FILE.wav)";
    return parse;
  }
  if (!haveSymbols) {
    const long long needed = kSynthLoadedSamples + (cmd.wave ? kSynthWaveSkipReserve : 0);
    o.symbols = defaultSymbolCount(o.useful + o.prefix, needed);
  }
  if (auto error = validate(o)) {
    parse.error = *error;
    return parse;
  }
  parse.command = std::move(cmd);
  return parse;
}

std::string synthUsage() {
  return "usage: ofdm-synth [options] --out FILE\n"
         "Writes an OFDM recording: a wave file when FILE ends in .wav (16-bit mono PCM\n"
         "unless --format and --channels say otherwise), otherwise a text file (the\n"
         "sampling frequency, then one value per line), and prints its parameters as\n"
         "one JSON object.\n"
         "  --rate HZ          sampling frequency, integer, 1..192000 (8000)\n"
         "  --useful N         useful symbol length in samples, may be fractional (144)\n"
         "  --prefix N         cyclic prefix length in samples, may be fractional (16)\n"
         "  --carriers A-B     carriers k = A..B (10-45)\n"
         "  --half-grid        carriers at (k + 0.5) * rate / useful (the default)\n"
         "  --full-grid        carriers at k * rate / useful\n"
         "  --modulation M     dbpsk, dqpsk, d8psk (differential), bpsk, qpsk, 8psk\n"
         "                     (coherent), qam16 or apsk16 (dqpsk)\n"
         "  --symbols N        number of symbols (enough for 7850 samples after the\n"
         "                     silence plus 10; for a wave file 2000 samples more,\n"
         "                     which the analyser's pause skipping drops)\n"
         "  --amplitude A      peak amplitude of the signal (10000)\n"
         "  --snr DB           white Gaussian noise at this signal-to-noise ratio (25)\n"
         "  --no-noise         no noise at all\n"
         "  --silence N        zero samples before the signal (400)\n"
         "  --dc V             constant added to every signal sample (0)\n"
         "  --offset HZ        frequency offset of every carrier (0)\n"
         "  --seed S           seed of data and noise (8)\n"
         "  --pilot-symbol-every N\n"
         "                     every Nth symbol a fixed BPSK pilot symbol (none);\n"
         "                     --pilot-every N is the same\n"
         "  --edge-pilots      one carrier beyond each edge, on the pilot symbols only\n"
         "  --clip DB          clip the peaks to this peak-to-average ratio (none)\n"
         "  --tx-filter        a band-pass around the carriers, longer than the guard\n"
         "  --waveform NAME    the useful part, prefix, carriers, modulation and pilots of\n"
         "                     a published waveform of the built-in table, at its usual\n"
         "                     rate unless --rate says otherwise\n"
         "  --echo MS:DB       a second path, MS milliseconds later, DB (<= 0) weaker (none)\n"
         "  --format F         wave sample format: pcm8, pcm16, pcm24, pcm32, float32,\n"
         "                     float64, alaw or ulaw (pcm16)\n"
         "  --channels N       wave channels, each with the same signal, 1..16 (1)\n"
         "  --help             show this text\n"
         "  --version          show the version\n"
         "Exit status: 0 when the file is written and its parameters printed, 1 when\n"
         "they could not be printed, 2 for refused parameters or an unwritable file.\n";
}

}  // namespace ofdm
