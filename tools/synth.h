// OFDM recording generator: builds a multi-tone cyclic-prefix signal with known
// parameters, writes it as a wave file (any common sample format, one or more
// channels) or a text recording, and
// describes the truth as JSON. Pure generation and file writing only: no console,
// no analyser state; the executable parses the command line and prints.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "estimate/waveform_table.h"

namespace ofdm {

// Differential PSK (dbpsk, pi/4-shifted dqpsk, d8psk: the data in the phase
// steps), coherent PSK (bpsk, qpsk at odd multiples of pi/4, 8psk: the data in
// the absolute phase, on the lattice of the BPSK pilot symbols), and the two
// 16-point constellations.
enum class SynthModulation { Dbpsk, Dqpsk, D8psk, Qam16, Apsk16, Bpsk, Qpsk, Psk8 };

// The command-line name of a modulation ("dqpsk", ...), and back.
std::string_view modulationName(SynthModulation m);
std::optional<SynthModulation> modulationFromName(std::string_view name);

inline constexpr int kSynthLoadedSamples = 7850;  // samples the analyser loads
inline constexpr int kSynthExtraSymbols = 10;     // symbols added beyond the need
// The wave loader drops the first loud block of 1000 values and the quiet block the
// signal may start in; a wave recording keeps this many extra signal samples so the
// analyser still gets its 7850.
inline constexpr int kSynthWaveSkipReserve = 2000;         // samples
inline constexpr long long kSynthMaxSamples = 50'000'000;  // samples written, at most
inline constexpr int kSynthMaxCarriers = 4096;
inline constexpr int kSynthMaxRate = 192000;  // Hz: the highest rate of common sound cards
inline constexpr int kSynthMaxChannels = 16;
inline constexpr int kSynthMinFilterTaps = 31;

struct SynthOptions {
  int rate = 8000;        // Hz, 1..192000
  double useful = 64.0;   // samples, the transform length, > 0, may be fractional
  double prefix = 16.0;   // samples, 0..useful, may be fractional
  int firstCarrier = 8;   // carrier number k of the lowest tone, >= 0
  int lastCarrier = 20;   // carrier number of the highest tone, >= firstCarrier
  bool halfGrid = false;  // tones at (k + 0.5) * rate / useful instead of k * ...
  SynthModulation modulation = SynthModulation::Dqpsk;
  int symbols = 0;              // symbols generated; 0: defaultSymbolCount(.., 7850)
  double amplitude = 10000.0;   // peak magnitude of the signal part, 0 < A <= 32767
  std::optional<double> snrDb;  // dB, signal mean power over noise power; none: no noise
  int silence = 0;              // samples of exact zeros before the signal, >= 0
  double dc = 0.0;              // constant added to every signal sample
  double offset = 0.0;          // Hz, added to every carrier frequency
  std::uint64_t seed = 1;       // seed of data and noise
  int pilotEvery = 0;           // every Nth symbol (0, N, 2N, ...) a fixed BPSK pilot symbol; 0: none
  bool edgePilots = false;      // carriers firstCarrier - 1 and lastCarrier + 1, on the pilot symbols only
  // Peak clipping of the transmitted signal to this peak-to-average power
  // ratio, dB (> 0); none: no clipping.
  std::optional<double> clipDb;
  // A linear-phase band-pass FIR around the carriers, after the clipper, whose
  // impulse response (2 * prefix + 1 taps, at least kSynthMinFilterTaps) is
  // longer than the guard, flat over the carriers, its transition beyond them.
  bool txFilter = false;
  double echoMs = 0.0;          // ms, delay of a second propagation path, >= 0; 0: none
  double echoDb = -6.0;         // dB, its level relative to the direct path, <= 0
};

// What the generated recording is, as the analyser should find it.
struct SynthTruth {
  int rate = 0;             // Hz
  double useful = 0;        // samples
  double prefix = 0;        // samples
  double symbol = 0;        // samples, useful + prefix
  double spacing = 0;       // Hz, rate / useful
  double channelShift = 0;  // 0.0 or 0.5, in units of spacing
  int firstCarrier = 0;
  int lastCarrier = 0;
  SynthModulation modulation = SynthModulation::Dqpsk;
  long long samples = 0;  // samples written, silence included
  int symbols = 0;        // symbols generated
  int silence = 0;        // samples of zeros at the start
  double offset = 0;      // Hz
  std::uint64_t seed = 0;
  int pilotSymbolEvery = 0;         // every Nth symbol from the first a pilot symbol; 0: none
  std::vector<int> pilotCarriers;   // carriers beside the band on the pilot symbols only
  std::optional<double> clipDb;     // dB, peak-to-average ratio of the clipper
  bool txFilter = false;
};

struct SynthResult {
  std::vector<std::int16_t> samples;
  SynthTruth truth;
};

// Symbols needed to cover `neededSamples` signal samples with symbols of
// `symbolLength` samples, plus kSynthExtraSymbols.
int defaultSymbolCount(double symbolLength, long long neededSamples);

// Sets o's useful part, prefix, carriers, grid, modulation, pilot symbols
// and edge pilots from a waveform table entry at o.rate: the band at the
// entry's place (its lowest carrier, or its centre; without either, centred
// on a quarter of the rate), on the full or the half grid, whichever lies
// nearer. Error text when the entry cannot be made (no cyclic prefix, no
// room below the lowest carrier).
std::optional<std::string> applyWaveform(const WaveformEntry& w, SynthOptions& o);

// Error text for parameters that cannot be generated, or nullopt when they can.
std::optional<std::string> validate(const SynthOptions& options);

// Generates the recording. Deterministic: the same options give the same samples
// on every platform (own PRNG and Gaussian). Requires validate(options) == nullopt.
SynthResult synthesize(const SynthOptions& options);

// File writers. Throw std::runtime_error naming the path when the file cannot be
// written. Wave: canonical 44-byte header, 16-bit mono PCM, little-endian.
// Text: the rate on the first line, then one integer per line, "\n" line ends.
void writeWav(const std::string& path, int rate, std::span<const std::int16_t> samples);
void writeTxt(const std::string& path, int rate, std::span<const std::int16_t> samples);

// Sample formats of a written wave file.
enum class SampleFormat { Pcm8, Pcm16, Pcm24, Pcm32, Float32, Float64, ALaw, MuLaw };

// The command-line name of a sample format ("pcm16", "float32", "alaw", ...), and back.
std::string_view sampleFormatName(SampleFormat f);
std::optional<SampleFormat> sampleFormatFromName(std::string_view name);

// Wave file in any sample format with 1..kSynthMaxChannels channels, the same
// samples on every channel. 16-bit mono is writeWav's file, byte for byte; the
// others are written by libsndfile, as WAVE_FORMAT_EXTENSIBLE when they have
// more than two channels or PCM of more than 16 bits. 24-, 32-bit and float
// samples hold the 16-bit values exactly; 8-bit (unsigned) keeps the high byte,
// A-law and mu-law their companded approximation. Throws std::runtime_error
// naming the path when the file cannot be written.
void writeWaveFile(const std::string& path, int rate, std::span<const std::int16_t> samples, SampleFormat format,
                   int channels);

// The bytes the writers put into the file.
std::vector<std::uint8_t> wavBytes(int rate, std::span<const std::int16_t> samples);
std::string txtText(int rate, std::span<const std::int16_t> samples);

// The truth as one JSON object on one line: rate, useful, prefix, symbol, spacing,
// channelShift, firstCarrier, lastCarrier, modulation, samples, then symbols,
// silence, offset, seed, pilotSymbolEvery (null when none), pilotCarriers,
// clipDb (null when none) and txFilter.
std::string truthJson(const SynthTruth& truth);

// Whether a path names a wave file: it ends in ".wav", any case.
bool isWavPath(std::string_view path);

// The parsed command line of ofdm-synth.
struct SynthCommand {
  SynthOptions options;  // symbols already resolved for the output format
  std::string outPath;
  bool wave = false;                          // outPath ends in .wav
  SampleFormat format = SampleFormat::Pcm16;  // of a wave file
  int channels = 1;                           // of a wave file, 1..kSynthMaxChannels
};

struct SynthParse {
  std::optional<SynthCommand> command;  // set when the arguments are usable
  bool help = false;                    // --help was given: print synthUsage(), exit 0
  bool version = false;                 // --version was given: print the version, exit 0
  std::string error;                    // why the arguments were refused
  bool unknownArgument = false;         // the error names an argument that is no option: show the usage
};

// Parses and validates argv[1..argc-1]; --help and --version end the parse
// where they stand. Unknown options, missing or malformed values, a missing
// --out and parameters refused by validate() give an error.
SynthParse parseSynthArgs(int argc, const char* const* argv);

std::string synthUsage();

inline constexpr int kSynthExitRefused = 2;  // exit code for refused parameters
inline constexpr int kSynthExitOutput = 1;   // exit code when standard output took not all of the truth

}  // namespace ofdm
