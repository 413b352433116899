// The SigMF metadata of a scanned recording: one annotation per burst, the
// estimate's figures in the "ofdm" namespace, the "signal" extension's
// description of the waveform. The recording is described as a dataset of
// another format (core:dataset): its wave header is skipped with
// core:header_bytes and chunks after the samples with core:trailing_bytes.
// The file is written beside its name and renamed into place; an existing
// one is replaced only when asked.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace ofdm {

// Where the samples of a wave file lie and how they are stored.
struct WaveLayout {
  std::string datatype;  // SigMF datatype of one channel's value ("ri16_le", "rf32_le", ...)
  int channels = 0;
  double sampleRate = 0;       // Hz
  long long headerBytes = 0;   // bytes before the first sample
  long long dataBytes = 0;     // bytes of samples, a whole number of frames
  long long trailingBytes = 0; // bytes after the samples
};

// The layout of the wave file at `path`, or why SigMF cannot describe it.
std::optional<WaveLayout> waveLayout(const std::string& path, std::string& why);

// The metadata file of a recording: its name with the extension replaced by
// ".sigmf-meta" ("a/b.wav" -> "a/b.sigmf-meta").
std::string sigmfMetaPath(const std::string& recording);

// The metadata for `recording` and the burst objects of ofdm-scan.
nlohmann::json sigmfMetadata(const std::string& recording, const WaveLayout& layout,
                             const std::vector<nlohmann::json>& bursts);

// Writes sigmfMetaPath(recording); false with `why` when the recording is no
// wave file SigMF can describe, the metadata file exists and !force, or the
// write fails (no temporary file is left behind).
bool writeSigmfFor(const std::string& recording, const std::vector<nlohmann::json>& bursts, bool force,
                   std::string& why);

}  // namespace ofdm
