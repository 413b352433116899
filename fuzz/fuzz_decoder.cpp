// libFuzzer target: the recording reader on arbitrary bytes as a file, the
// way the loader and the report meet it: readWaveRecording (the choice
// between the 16-bit reader and libsndfile, the decoding of every format
// libsndfile knows, the mix to mono, the decimation of high rates through
// libsoxr, the pause skipping), then readWholeRecording of the same bytes
// under a wave name and under a text name. Both take files, not memory:
// the reader hands libsndfile the file's descriptor, which a memory stream
// lacks, so every input is written to a file of its own directory first.
//
// A failed read may throw RuntimeError; anything else (a crash, a sanitizer
// report, a hang), a format message that is not one line of the screen, a
// complete recording without 7850 finite samples, or a whole recording
// with a value that is not finite, is a fault.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/runtime_error.h"
#include "fuzz/fuzz_work_directory.h"
#include "input/sound_file_reader.h"

namespace {

using namespace ofdm;

constexpr std::size_t kScreenWidth = 79;  // characters of one message line

void check(bool ok) {
  if (!ok) std::abort();
}

using fuzz::workDirectory;

std::string writeInput(const char* name, const std::uint8_t* data, std::size_t size) {
  const std::string path = (workDirectory() / name).string();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  if (std::fclose(f) != 0) std::abort();
  return path;
}

void checkFormatMessage(const std::string& message) {
  if (message.empty()) return;
  check(message.size() <= kScreenWidth);
  check(message.find('\n') == std::string::npos);
}

void checkRecording(const ParsedRecording& r) {
  checkFormatMessage(r.formatError);
  if (!r.formatError.empty()) check(!r.complete);
  if (!r.complete) return;
  check(r.samples.size() == static_cast<std::size_t>(kSampleCount));
  for (Real v : r.samples) check(std::isfinite(v));
  check(r.decimationFactor >= 1);
}

void checkWhole(const WholeRecording& w) {
  checkFormatMessage(w.error);
  if (!w.error.empty()) return;
  for (Real v : w.samples) check(std::isfinite(v));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string wave = writeInput("recording.wav", data, size);
  {
    std::FILE* f = std::fopen(wave.c_str(), "rb");
    if (f == nullptr) std::abort();
    try {
      checkRecording(readWaveRecording(f));
    } catch (const RuntimeError&) {
    }
    std::fclose(f);
  }
  checkWhole(readWholeRecording(wave));
  checkWhole(readWholeRecording(writeInput("recording.txt", data, size)));
  return 0;
}
