// What the loader makes of the head of a wave recording: the RIFF chunk walk
// up to the "fmt " chunk, and the choice between the 16-bit byte reader, the
// decoder and a refusal. Pure: reads bytes through a callable, opens no file
// and calls no audio library.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "input/decimator.h"

namespace ofdm {

// Format tags of the fmt chunk (for WAVE_FORMAT_EXTENSIBLE: of its sub-format).
namespace wave_tag {
inline constexpr std::uint16_t kPcm = 0x0001;
inline constexpr std::uint16_t kFloat = 0x0003;
inline constexpr std::uint16_t kALaw = 0x0006;
inline constexpr std::uint16_t kMuLaw = 0x0007;
inline constexpr std::uint16_t kExtensible = 0xFFFE;
}  // namespace wave_tag

// The fields of a readable fmt chunk.
struct WaveFormat {
  std::uint16_t formatTag = 0;  // the sub-format's tag when extensible
  bool extensible = false;      // WAVE_FORMAT_EXTENSIBLE
  int channels = 0;
  std::uint32_t samplingFrequency = 0;  // Hz, the whole 32-bit field
  int blockAlign = 0;                   // bytes per frame
  int bitsPerSample = 0;                // bits of one sample's container
};

enum class WaveReading {
  SixteenBitRules,  // 16-bit mono PCM needing no decimation, or no readable fmt chunk
  Decoder,          // a format of the fmt chunk that the decoder reads
  Refused,          // a format that cannot be decoded; `reason` says why
  NotRiff,          // no RIFF file: the decoder may know it, else the 16-bit rules
};

struct WaveInspection {
  WaveReading reading = WaveReading::SixteenBitRules;
  std::optional<WaveFormat> format;  // set when the fmt chunk was readable
  std::string reason;                // for Refused: a few words, e.g. "compressed data (format tag 0x0055)"
  std::uint64_t formatOffset = 0;    // bytes from the file's start to the fmt chunk's id, when read
};

// Reads up to into.size() bytes from byte `offset` of the file; returns how
// many it read (fewer only at the end of the file).
using ReadAt = std::function<std::size_t(std::uint64_t offset, std::span<std::uint8_t> into)>;

// Walks the chunks after "RIFF....WAVE" up to the fmt chunk. A fmt chunk is
// readable when it comes before the data chunk, holds at least 16 bytes and
// lies wholly inside the file; a RIFF file without one keeps the 16-bit rules.
// 16-bit mono PCM keeps them up to highestRate (Hz): above it the recording
// is decimated, which the decoder's path does.
WaveInspection inspectWaveHeader(const ReadAt& readAt, Real highestRate = kHighestAnalysedRate);
WaveInspection inspectWaveHeader(std::span<const std::uint8_t> bytes, Real highestRate = kHighestAnalysedRate);

}  // namespace ofdm
