// Long test recordings composed from a program: OFDM bursts of several
// waveforms at given times over a background of noise, with interferers
// (speech-like coloured noise, FSK, tones) between them and fades. Pure
// generation; ofdm-synth --program FILE writes the result and prints the
// bursts' truth as JSON Lines.
//
// The program is text, one item a line, '#' starts a comment:
//   rate 8000                 sampling frequency, Hz
//   length 600                seconds
//   noise 300                 background white noise, RMS on the 16-bit scale
//   seed 7
//   ofdm AT SECONDS [useful=144 prefix=16 carriers=10-45 half=1 snr=20 modulation=dqpsk pilot=0 offset=0
//                    echo=0 filter=0 clip=DB]  filter=1: a transmit band-pass longer than the guard;
//                                              clip: peaks clipped to that peak-to-average ratio
//   fsk AT SECONDS [low=1000 high=1500 baud=50 level=3000]
//   tone AT SECONDS [freq=1200 level=3000]
//   speech AT SECONDS [level=3000]
//   fade AT SECONDS [depth=20]   the whole recording weaker by depth dB there, with 0.2 s ramps
// An OFDM burst's snr is its mean power over the background noise's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/synth.h"

namespace ofdm {

enum class ProgramItemKind { Ofdm, Fsk, Tone, Speech, Fade };

struct ProgramItem {
  ProgramItemKind kind = ProgramItemKind::Ofdm;
  double at = 0;        // s
  double duration = 0;  // s
  SynthOptions ofdm;    // for Ofdm: the waveform (rate, seed and symbols are set by the program)
  double snrDb = 20;    // for Ofdm
  double low = 1000, high = 1500, baud = 50;  // for Fsk, Hz and Bd
  double frequency = 1200;                    // for Tone, Hz
  double level = 3000;                        // RMS of Fsk, Tone, Speech on the 16-bit scale
  double depthDb = 20;                        // for Fade
};

struct SynthProgram {
  int rate = 8000;
  double length = 60;   // s
  double noise = 300;   // RMS
  std::uint64_t seed = 1;
  std::vector<ProgramItem> items;
};

// One OFDM burst as written: samples [start, end) of the recording.
struct ProgramBurst {
  long long start = 0, end = 0;
  double useful = 0, prefix = 0;
  double snrDb = 0;
};

struct ProgramRecording {
  std::vector<std::int16_t> samples;
  std::vector<ProgramBurst> bursts;  // in time order
};

// Parses a program's text; the error names the line.
std::optional<SynthProgram> parseSynthProgram(const std::string& text, std::string& error);
// Generates it. Deterministic for a program.
ProgramRecording renderSynthProgram(const SynthProgram& program);
// The bursts as JSON Lines: {"start", "end", "startSeconds", "endSeconds", "useful", "prefix", "snr"}.
std::string programTruth(const ProgramRecording& r, int rate);

// ofdm-synth --program FILE --out FILE.wav; nullopt when argv holds no --program.
std::optional<int> runSynthProgram(int argc, const char* const* argv);

}  // namespace ofdm
