// The RIFF chunk walk and the format decision. Only the fmt chunk's fields
// are judged here; whether the data can be decoded in the end is the
// decoder's word.
#include "input/wave_format.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "input/decimator.h"

namespace ofdm {

namespace {

constexpr std::size_t kRiffHeader = 12;     // bytes: "RIFF", size, "WAVE"
constexpr std::size_t kChunkHeader = 8;     // bytes: id, size
constexpr std::size_t kPlainFmt = 16;       // bytes of the fields every fmt chunk has
constexpr std::size_t kExtensibleFmt = 40;  // bytes with cbSize, valid bits, mask and sub-format
constexpr std::uint16_t kExtensionSize = 22;
// A file is walked chunk by chunk with one read each; this bounds the walk
// through a file made of empty chunks.
constexpr int kMaxChunks = 1024;

// Bytes 2 to 15 of every KSDATAFORMAT_SUBTYPE_* GUID that carries a plain
// format tag in its first two bytes.
constexpr std::array<std::uint8_t, 14> kSubFormatSuffix = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                           0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

std::uint32_t le(const std::uint8_t* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

bool isTag(const std::uint8_t* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

WaveInspection refused(const WaveFormat& f, std::string reason) { return {WaveReading::Refused, f, std::move(reason)}; }

// The encoding's name and whether it has samples of this many bits.
const char* encodingName(std::uint16_t tag) {
  switch (tag) {
    case wave_tag::kPcm:
      return "PCM";
    case wave_tag::kFloat:
      return "float";
    case wave_tag::kALaw:
      return "A-law";
    case wave_tag::kMuLaw:
      return "mu-law";
    default:
      return nullptr;
  }
}

bool decodableBits(std::uint16_t tag, int bits) {
  switch (tag) {
    case wave_tag::kPcm:
      return bits == 8 || bits == 16 || bits == 24 || bits == 32;
    case wave_tag::kFloat:
      return bits == 32 || bits == 64;
    default:
      return bits == 8;
  }
}

WaveInspection judge(std::span<const std::uint8_t> body, Real highestRate) {
  WaveFormat f;
  f.formatTag = static_cast<std::uint16_t>(le(&body[0], 2));
  f.channels = static_cast<int>(le(&body[2], 2));
  f.samplingFrequency = le(&body[4], 4);
  f.blockAlign = static_cast<int>(le(&body[12], 2));
  f.bitsPerSample = static_cast<int>(le(&body[14], 2));

  // The recordings the analyser has always read keep their reader, with
  // every quirk of it, as long as their rate needs no decimation.
  if (f.formatTag == wave_tag::kPcm && f.channels == 1 && f.bitsPerSample == 16 && f.samplingFrequency <= highestRate) {
    return {WaveReading::SixteenBitRules, f, {}};
  }

  if (f.formatTag == wave_tag::kExtensible) {
    f.extensible = true;
    if (body.size() < kExtensibleFmt || le(&body[16], 2) < kExtensionSize) {
      return refused(f, "damaged fmt chunk (extensible part cut short)");
    }
    const std::uint8_t* guid = &body[24];
    if (!std::equal(kSubFormatSuffix.begin(), kSubFormatSuffix.end(), guid + 2)) {
      return refused(f, "unknown extensible sub-format");
    }
    f.formatTag = static_cast<std::uint16_t>(le(guid, 2));
  }

  const char* name = encodingName(f.formatTag);
  if (name == nullptr) {
    char reason[48];
    std::snprintf(reason, sizeof reason, "compressed data (format tag 0x%04X)", f.formatTag);
    return refused(f, reason);
  }
  if (!decodableBits(f.formatTag, f.bitsPerSample)) {
    return refused(f, std::string(name) + " of " + std::to_string(f.bitsPerSample) + " bits per sample");
  }
  if (f.channels == 0) return refused(f, "damaged fmt chunk (no channels)");
  if (f.samplingFrequency == 0) return refused(f, "damaged fmt chunk (sampling frequency 0 Hz)");
  if (f.blockAlign != f.channels * (f.bitsPerSample / 8)) {
    return refused(f, "damaged fmt chunk (block align " + std::to_string(f.blockAlign) + ")");
  }
  return {WaveReading::Decoder, f, {}};
}

}  // namespace

WaveInspection inspectWaveHeader(const ReadAt& readAt, Real highestRate) {
  std::array<std::uint8_t, kExtensibleFmt> buf{};
  const std::size_t head = readAt(0, std::span(buf).first(kRiffHeader));
  if (head < 4 || !isTag(&buf[0], "RIFF")) return {WaveReading::NotRiff, {}, {}};
  if (head < kRiffHeader || !isTag(&buf[8], "WAVE")) return {};

  std::uint64_t offset = kRiffHeader;
  for (int chunk = 0; chunk < kMaxChunks; ++chunk) {
    if (readAt(offset, std::span(buf).first(kChunkHeader)) < kChunkHeader) return {};
    const std::uint32_t size = le(&buf[4], 4);
    if (isTag(&buf[0], "data")) return {};  // the samples come before any format
    if (isTag(&buf[0], "fmt ")) {
      if (size < kPlainFmt) return {};
      const std::size_t wanted = std::min<std::size_t>(size, kExtensibleFmt);
      if (readAt(offset + kChunkHeader, std::span(buf).first(wanted)) < wanted) return {};
      WaveInspection w = judge(std::span<const std::uint8_t>(buf).first(wanted), highestRate);
      w.formatOffset = offset;
      return w;
    }
    offset += kChunkHeader + size + (size & 1u);  // chunks are padded to even sizes
  }
  return {};
}

WaveInspection inspectWaveHeader(std::span<const std::uint8_t> bytes, Real highestRate) {
  return inspectWaveHeader(
      [bytes](std::uint64_t offset, std::span<std::uint8_t> into) -> std::size_t {
        if (offset >= bytes.size()) return 0;
        const std::size_t n = std::min<std::size_t>(into.size(), bytes.size() - offset);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), n, into.begin());
        return n;
      },
      highestRate);
}

}  // namespace ofdm
