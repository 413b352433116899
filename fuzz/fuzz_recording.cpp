// libFuzzer target: both recording parsers and the wave header inspection
// on arbitrary bytes. They may report a short file or throw RuntimeError;
// anything else (a crash, an out-of-range read, a hang) is a fault.
#include <cstddef>
#include <cstdint>

#include "core/runtime_error.h"
#include "input/recording_parser.h"
#include "input/wave_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)ofdm::inspectWaveHeader(std::span<const std::uint8_t>(data, size));
  for (bool wave : {true, false}) {
    ofdm::MemoryBytes in({data, size});
    try {
      if (wave) {
        (void)ofdm::parseWaveRecording(in);
      } else {
        (void)ofdm::parseTextRecording(in);
      }
    } catch (const ofdm::RuntimeError&) {
    }
  }
  return 0;
}
