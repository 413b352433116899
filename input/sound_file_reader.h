// Recordings in every common wave format, and other audio files: the choice
// between the 16-bit reader and libsndfile, the mix to mono on the 16-bit
// scale, the decimation of high rates; and the whole recording or its
// start, for the blind estimate. Reads files only; no console, no analysis state.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "core/numbers.h"
#include "input/recording_parser.h"

namespace ofdm {

// Decoded values come at full scale 1.0; this brings them to the 16-bit
// scale, so that the quiet magnitude of 100 keeps its meaning: a 16-bit
// sample keeps its value exactly, an 8-bit one becomes a multiple of 256.
inline constexpr Real kSixteenBitScale = 32768;

// The start of the operator's message for a format that cannot be decoded.
inline constexpr const char* kFormatErrorStart = "Input file format can not be decoded: ";

// The wave recording in an open regular file, read from its start.
// - 16-bit mono PCM up to 20000 Hz (55000 Hz when `asRecorded`), a RIFF
//   file without a readable fmt chunk, and a file that libsndfile does not
//   know: parseWaveRecording, every quirk included; the rate is the fmt
//   chunk's when that chunk does not lie at byte 12.
// - Every other format that the fmt chunk names (PCM of 8, 16, 24, 32 bits,
//   float of 32, 64 bits, A-law, mu-law, also as WAVE_FORMAT_EXTENSIBLE),
//   and other audio files libsndfile knows (FLAC, AIFF, ...): decoded frame
//   by frame from the start of the data, the channels averaged, on the
//   16-bit scale; above 20000 Hz (55000 Hz when `asRecorded`) decimated by
//   the smallest whole factor that brings the rate to it or below; then,
//   after the two values of the length field of the 16-bit mono equivalent
//   at the analysed rate, the pause skipping and the 7850 samples of the
//   16-bit rules. The same audio thus gives the same samples in every format.
// A format that cannot be decoded gives formatError (complete false). A
// failed read throws RuntimeError(100), as do the 16-bit reader's failures.
ParsedRecording readWaveRecording(std::FILE* file, bool asRecorded = false);

struct WholeRecording {
  // Empty when the recording was read; else the message the analyser shows
  // (the opening error, the format error, "Runtime error 106", ...).
  std::string error;
  Real samplingFrequency = 0;  // Hz, as recorded: never decimated
  std::vector<Real> samples;   // every frame (or the limit's), mixed to mono, on the 16-bit scale
};

// The frames to read at most from a recording at the given rate (Hz).
using FrameLimit = long long (*)(Real samplingFrequency);

// The whole recording in `path`, without pause skipping: a text recording
// when the name ends in .txt (any case), every value after its frequency
// line; else every data frame of a wave or other audio file decoded as
// readWaveRecording decodes it, or, for a file without a readable fmt
// chunk, every 16-bit value after the "data" tag's length field. Reports a
// bad file in `error`, never by throwing (a failed allocation excepted).
// With a limit, reading stops after its frames, taken from the start: the
// memory is then bounded by the limit, not by the file.
WholeRecording readWholeRecording(const std::string& path, FrameLimit limit = nullptr);

}  // namespace ofdm
