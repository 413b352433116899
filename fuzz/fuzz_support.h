// Shared by the dialogue targets: a recording made from fuzz bytes, the
// headless platform of a run, and the per-process working directory that
// the work files go to.
#pragma once

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "stage/analyser.h"
#include "core/numbers.h"
#include "display/console.h"
#include "display/graphics_surface.h"
#include "display/keyboard.h"
#include "input/work_file.h"
#include "fuzz/fuzz_work_directory.h"
#include "tools/synth.h"

namespace ofdm::fuzz {

// Reads the fuzz input front to back; past its end every read gives 0.
class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint16_t u16() {
    const std::uint16_t lo = u8();
    return static_cast<std::uint16_t>(lo | (u8() << 8));
  }
  std::uint32_t u32() {
    const std::uint32_t lo = u16();
    return lo | (static_cast<std::uint32_t>(u16()) << 16);
  }
  std::span<const std::uint8_t> rest() const { return {data_ + pos_, size_ - pos_}; }
  bool empty() const { return pos_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// The largest magnitude a text recording may hold; no loader delivers more.
inline constexpr Real kLargestSample = 0x1.fffffffffep126;

// What the loader would have left: 7850 samples and a rate of 1..65521 Hz.
struct FuzzRecording {
  Real samplingFrequency = 1;
  std::vector<Real> samples;
};

// The rate from its 16-bit field: up to 0xEFFF the field modulo 16000 (0
// read as 1), which keeps the common rates (8000, 9600, 11025 as they
// are) and the work of an input small, as the measurement's lags and
// candidates grow with the rate; from 0xF000 on, one of 4096 rates spread
// over 1..65535 Hz, for the rates the analysis refuses and the high ones
// the loader can leave.
inline int fuzzRate(std::uint16_t field) {
  constexpr int kCommonRates = 16000;  // Hz
  constexpr int kWideFrom = 0xF000;
  if (field >= kWideFrom) return 1 + (field - kWideFrom) * 16;
  return std::max(1, field % kCommonRates);
}

// Layout: kind byte, rate (16 bits, see fuzzRate), then by kind
//   0: 16-bit samples, repeated to fill 7850
//   1: 32-bit float samples (non-finite and oversized values clamped)
//   2: an ofdm-synth signal from a few parameter bytes, then 16-bit values
//      that overwrite samples at the positions they name (sparse damage)
//   3: as 2 with a constant, a gain and a silent stretch applied
// No bytes for the samples gives a recording of zeros.
inline FuzzRecording makeRecording(ByteReader& in) {
  FuzzRecording r;
  const int kind = in.u8() % 4;
  const int rate = fuzzRate(in.u16());
  r.samplingFrequency = rate;
  r.samples.assign(kSampleCount, 0);

  if (kind == 0 || kind == 1) {
    const std::span<const std::uint8_t> raw = in.rest();
    const std::size_t width = kind == 0 ? 2 : 4;
    const std::size_t n = raw.size() / width;
    if (n == 0) return r;
    for (int i = 0; i < kSampleCount; ++i) {
      const std::uint8_t* p = raw.data() + (static_cast<std::size_t>(i) % n) * width;
      if (kind == 0) {
        r.samples[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(p[0] | (p[1] << 8));
      } else {
        float f;
        std::memcpy(&f, p, sizeof f);
        Real v = std::isfinite(f) ? static_cast<Real>(f) : (std::signbit(f) ? -kLargestSample : kLargestSample);
        r.samples[static_cast<std::size_t>(i)] = std::clamp(v, -kLargestSample, kLargestSample);
      }
    }
    return r;
  }

  SynthOptions o;
  o.rate = rate;
  o.useful = 8 + in.u8() % 250 + (in.u8() % 4) * 0.25;
  o.prefix = std::min<double>(o.useful, in.u8() % 64);
  o.firstCarrier = in.u8() % 64;
  o.lastCarrier = o.firstCarrier + in.u8() % 64;
  o.halfGrid = (in.u8() & 1) != 0;
  o.modulation = static_cast<SynthModulation>(in.u8() % 5);
  const int snr = in.u8();
  if (snr < 200) o.snrDb = snr / 4.0 - 10;
  o.seed = in.u8();
  o.symbols = defaultSymbolCount(o.useful + o.prefix, kSampleCount);
  if (!validate(o)) {
    const std::vector<std::int16_t> s = synthesize(o).samples;
    for (std::size_t i = 0; i < r.samples.size() && i < s.size(); ++i) r.samples[i] = s[i];
  }
  if (kind == 3) {
    const Real dc = static_cast<std::int16_t>(in.u16());
    const int shift = in.u8() % 160 - 80;  // a gain of 2^shift
    const int silentFrom = in.u16() % kSampleCount;
    const int silentLength = in.u16() % kSampleCount;
    for (int i = 0; i < kSampleCount; ++i) {
      Real& v = r.samples[static_cast<std::size_t>(i)];
      v = std::clamp(std::ldexp(v + dc, shift), -kLargestSample, kLargestSample);
      if (i >= silentFrom && i < silentFrom + silentLength) v = 0;
    }
  }
  while (!in.empty()) {
    const std::size_t at = in.u16() % kSampleCount;
    r.samples[at] = static_cast<std::int16_t>(in.u16());
  }
  return r;
}

// Keeps the process on one of the processors it may use, so that the
// kernels run with one worker (workerCount follows the affinity mask). The
// fuzzer's coverage counters are shared by every thread: with a worker per
// processor each input took a hundred times the CPU time of one worker,
// for the same arithmetic and the same results. The processor is picked by
// the process id, so that the jobs of one fuzzing run spread out.
inline void useOneProcessor() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  const int count = CPU_COUNT(&allowed);
  if (count <= 1) return;
  int pick = static_cast<int>(::getpid() % count);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed) || pick-- > 0) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
    return;
  }
}

// The process keeps its own working directory: libFuzzer writes its findings
// there; the work files go to workDirectory().
inline std::string workFile(const char* name) { return (workDirectory() / name).string(); }

// A work file left behind is a fault of the run that left it.
inline void expectNoWorkFiles() {
  if (std::filesystem::exists(workFile(kListingFileName)) || std::filesystem::exists(workFile(kTempoFileName))) {
    std::abort();
  }
}

// The platform of one headless run: no terminal, no presenter.
struct HeadlessRun {
  Keyboard keyboard;
  Console console{keyboard, nullptr, nullptr};
  GraphicsSurface graphics{nullptr};
  ListingFile listing{workFile(kListingFileName)};
  TempoFile tempo{workFile(kTempoFileName)};
  std::unique_ptr<AnalysisState> state = std::make_unique<AnalysisState>();
  Analyser analyser{*state, console, graphics, listing};

  HeadlessRun() { analyser.tempo = &tempo; }

  // The fields the start-up sets, and what the loader leaves after a
  // successful load.
  void loaded(const FuzzRecording& r) {
    AnalysisState& s = *state;
    s.dpskMode = true;
    s.samplingIteration = 0;
    s.initialBaudLength = 0;
    s.initialFirstBaudEdge = 0;
    s.spectrumBaudNumber = 0;
    s.samplingFrequency = r.samplingFrequency;
    std::copy(r.samples.begin(), r.samples.end(), s.samples.span().begin());
    s.exitRequested = false;
  }
};

}  // namespace ofdm::fuzz
