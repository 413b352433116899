// SigMF metadata for wave recordings.
#include "tools/sigmf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/command_line.h"
#include "input/atomic_file.h"

namespace ofdm {

namespace {

// Reads a wave file's chunk headers and turns the bursts found in that recording into a SigMF
// metadata document stored beside it. Writing starts with the layout, because the sample type,
// rate and channel count all come from the wave header, and a recording whose layout can't be told
// gets no metadata. The path and the JSON are then built from that layout and the burst objects,
// and the finished text goes out in one atomic write. Failures come back as a reason in `why`, and
// nothing is kept between calls.
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
unsigned le16(const unsigned char* p) { return static_cast<unsigned>(p[0]) | (static_cast<unsigned>(p[1]) << 8); }

constexpr unsigned kPcm = 1, kFloat = 3, kExtensible = 0xFFFE;

}  // namespace

// Walks the RIFF chunks from byte 12 until the data chunk, stepping over the ones it doesn't need.
// The fmt chunk must come before data, since the frame size depends on it. On nullopt, `why` holds
// the reason.
std::optional<WaveLayout> waveLayout(const std::string& path, std::string& why) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    why = "cannot be opened for the SigMF metadata";
    return std::nullopt;
  }
  f.seekg(0, std::ios::end);
  const long long size = f.tellg();
  f.seekg(0);
  unsigned char head[12];
  if (!f.read(reinterpret_cast<char*>(head), 12) || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0) {
    why = "SigMF metadata is written for wave files only";
    return std::nullopt;
  }
  WaveLayout w;
  unsigned tag = 0, bits = 0;
  bool haveFormat = false;
  long long pos = 12;
  // A chunk header takes 8 bytes, so a shorter remainder at the end of the file is not parsed.
  while (pos + 8 <= size) {
    unsigned char ch[8];
    f.seekg(pos);
    if (!f.read(reinterpret_cast<char*>(ch), 8)) break;
    const long long length = le32(ch + 4);
    if (std::memcmp(ch, "fmt ", 4) == 0 && length >= 16) {
      unsigned char fmt[40] = {};
      // At most 40 bytes are read, whatever length the chunk claims, so the buffer can't overflow.
      // A 16-byte chunk leaves the rest zero.
      f.read(reinterpret_cast<char*>(fmt), std::min<long long>(length, 40));
      tag = le16(fmt);
      w.channels = static_cast<int>(le16(fmt + 2));
      w.sampleRate = le32(fmt + 4);
      bits = le16(fmt + 14);
      if (tag == kExtensible && length >= 40) tag = le16(fmt + 24);  // the subformat GUID's first two bytes
      haveFormat = true;
    } else if (std::memcmp(ch, "data", 4) == 0) {
      if (!haveFormat || w.channels <= 0) break;
      w.headerBytes = pos + 8;
      const long long frame = static_cast<long long>(w.channels) * (bits / 8);
      // The header's length may exceed what the file holds, as in a recording cut short, so the
      // file size limits it.
      const long long present = std::min(length, size - w.headerBytes);
      // Whole frames only: with 2 channels of 16 bits a frame is 4 bytes, so 1003 bytes present
      // give 1000, and the other 3 count as trailing.
      w.dataBytes = frame > 0 ? present / frame * frame : 0;
      w.trailingBytes = size - w.headerBytes - w.dataBytes;
      if (tag == kPcm && bits == 8) w.datatype = "ru8";
      if (tag == kPcm && bits == 16) w.datatype = "ri16_le";
      if (tag == kPcm && bits == 32) w.datatype = "ri32_le";
      if (tag == kFloat && bits == 32) w.datatype = "rf32_le";
      if (tag == kFloat && bits == 64) w.datatype = "rf64_le";
      // Other combinations, such as 24-bit PCM, end here with no layout.
      if (w.datatype.empty()) {
        why = "SigMF has no datatype for these samples (" + std::to_string(bits) + "-bit, format " +
              std::to_string(tag) + ")";
        return std::nullopt;
      }
      return w;
    }
    // RIFF pads odd chunks to an even length, and the pad byte is not in the length field. A
    // 16-byte fmt chunk at 12 leads to 36, and data there makes headerBytes 44.
    pos += 8 + length + (length & 1);
  }
  why = "no readable fmt and data chunks for the SigMF metadata";
  return std::nullopt;
}

// Only the last extension is replaced: `a.b.wav` becomes `a.b.sigmf-meta`.
std::string sigmfMetaPath(const std::string& recording) {
  std::filesystem::path p(recording);
  p.replace_extension(".sigmf-meta");
  return p.string();
}

nlohmann::json sigmfMetadata(const std::string& recording, const WaveLayout& layout,
                             const std::vector<nlohmann::json>& bursts) {
  using nlohmann::json;
  json global;
  global["core:datatype"] = layout.datatype;
  global["core:sample_rate"] = layout.sampleRate;
  global["core:version"] = "1.0.0";
  global["core:num_channels"] = layout.channels;
  global["core:dataset"] = std::filesystem::path(recording).filename().string();
  if (layout.trailingBytes > 0) global["core:trailing_bytes"] = layout.trailingBytes;
  global["core:recorder"] = std::string("ofdm-scan ") + std::string(projectVersion());
  global["core:description"] = "OFDM transmissions found by ofdm-scan";
  global["core:extensions"] = json::array({
      {{"name", "ofdm"}, {"version", std::string(projectVersion())}, {"optional", true}},
      {{"name", "signal"}, {"version", "1.0.0"}, {"optional", true}},
  });
  json captures = json::array({{{"core:sample_start", 0}, {"core:header_bytes", layout.headerBytes}}});

  std::vector<json> annotations;
  for (const json& b : bursts) {
    json a;
    // Positions count samples at the recorded rate, which is what core:sample_rate states. A burst
    // without an end gets a count of 0.
    const long long start = b.value("start", 0LL);
    const long long end = b.value("end", start);
    a["core:sample_start"] = start;
    a["core:sample_count"] = std::max(0LL, end - start);
    a["core:label"] = b.value("label", std::string("OFDM"));
    a["core:generator"] = "ofdm-scan";
    // The conditional yields a temporary that this reference keeps alive. `contains` must come
    // first, as operator[] on a const object may not be given a missing key.
    const json& e = b.contains("estimate") ? b["estimate"] : json(nullptr);
    json detail = {{"type", "digital"}, {"carrier_variant", "multi_carrier"}, {"multiplexing", "ofdm"}};
    if (e.is_object()) {
      // The band from the lowest to the highest carrier, half a spacing beyond each.
      const double spacing = e.value("spacing", 0.0);
      // With carriers from 500 to 2500 Hz spaced 50 Hz apart, the edges are 475 and 2525 Hz.
      a["core:freq_lower_edge"] = e.value("lowestCarrierHz", 0.0) - spacing / 2;
      a["core:freq_upper_edge"] = e.value("highestCarrierHz", 0.0) + spacing / 2;
      char comment[200];
      std::snprintf(comment, sizeof comment, "%d carriers, spacing %.3f Hz, useful %.3f ms, symbol %.3f ms, %.2f Bd",
                    e.value("carrierCount", 0), spacing, e.value("usefulMs", 0.0), e.value("symbolMs", 0.0),
                    e.value("symbolRate", 0.0));
      a["core:comment"] = comment;
      // The prefix puts each field of the estimate in the `ofdm` extension's namespace declared
      // above.
      for (const auto& [key, value] : e.items()) a["ofdm:" + key] = value;
      // PSK or QAM, differential or not, where the estimate says.
      const std::string mod = e.value("modulation", std::string());
      if (!mod.empty()) {
        const bool differential = mod.starts_with("d") || mod.starts_with("D");
        const bool qam = mod.find("qam") != std::string::npos || mod.find("QAM") != std::string::npos ||
                         mod.find("apsk") != std::string::npos;
        detail["mod_class"] = qam ? "qam" : "psk";
        if (differential) detail["symbol_variant"] = "differential";
      }
    }
    a["ofdm:confidence"] = b.value("confidence", 0.0);
    a["signal:detail"] = detail;
    annotations.push_back(std::move(a));
  }
  // SigMF wants annotations ordered by sample_start. The stable sort keeps the given order for
  // equal starts.
  std::stable_sort(annotations.begin(), annotations.end(), [](const json& x, const json& y) {
    return x["core:sample_start"].get<long long>() < y["core:sample_start"].get<long long>();
  });
  return {{"global", global}, {"captures", captures}, {"annotations", annotations}};
}

// The layout is checked before the target, so `force` affects only the replacing of existing
// metadata, not which recordings are accepted.
bool writeSigmfFor(const std::string& recording, const std::vector<nlohmann::json>& bursts, bool force,
                   std::string& why) {
  const std::optional<WaveLayout> layout = waveLayout(recording, why);
  if (!layout) return false;
  const std::string target = sigmfMetaPath(recording);
  struct stat st {};
  // lstat does not follow links, so even a dangling symbolic link at the target counts as
  // existing.
  if (::lstat(target.c_str(), &st) == 0 && !force) {
    why = target + " exists (give --force to replace it)";
    return false;
  }
  const std::string text = sigmfMetadata(recording, *layout, bursts).dump(2) + "\n";
  if (const std::string failure = writeFileAtomically(target, text); !failure.empty()) {
    why = "cannot write " + target + ": " + failure;
    return false;
  }
  return true;
}

}  // namespace ofdm
