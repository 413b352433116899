// libFuzzer target: the whole dialogue after the loader, driven by a
// scripted keyboard, on an arbitrary recording. The input starts with the
// length of the key script and the script, then the recording (see
// fuzz_support.h). Each script byte is one answer: a menu or question key, a
// typed line with a number (channels, symbols, points, rates, deltaF, and a
// few refused entries), or a key that arrives in the middle of the next
// computation and interrupts it. When the script runs out, the next wait is
// a read error, as at closed standard input.
//
// The run must end as a session does: exit code 0 or the read error 100,
// nothing else (the working directory is writable), and no work file left.
// A crash, a sanitizer report, a hang or any other exception is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/stage_sequence.h"
#include "core/runtime_error.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace ofdm;

constexpr long kNever = 1'000'000'000'000L;  // polls: a key that only a wait releases

constexpr const char kKeys[] = "YyNnQqPpEeMmFfXxSsBbCcDdZz \r\x1b\b";
constexpr const char* kLines[] = {
    "6000\r",  "8000\r",  "20000\r", "9600\r",   "6000.5\r", "20001\r", "100.5\r", "55.5555\r",
    "12.5\r",  "299.9\r", "10\r",    "300\r",    "-1\r",     "abc\r",   "1e400\r", "32768\r",
    "\r",      " 12 \r",  "\r5\r",   "1.7e38\r", "+3\r",     "0\r",     "7849\r",  "2200\r",
    "11025\r", "7999\r",  "12000\r", "4e3\r",    "5.\r",     ".5\r",    "-0\r",    "65535\r",
};

void addAnswer(ScriptedKeys& keys, std::uint8_t b) {
  if (b < 0x80) {
    keys.afterPolls(kNever).type(std::string(1, kKeys[b % (sizeof kKeys - 1)]));
  } else if (b < 0xC0) {
    keys.afterPolls(kNever).type(std::to_string(b - 0x80) + "\r");
  } else if (b < 0xE0) {
    keys.afterPolls(kNever).type(kLines[b - 0xC0]);
  } else {
    // Released by the (b - 0xE0) * 3 + 1-th poll of a computation.
    keys.afterPolls((b - 0xE0) * 3).type("k");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::useOneProcessor();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::ByteReader in(data, size);
  const int answers = in.u8();
  ScriptedKeys keys;
  for (int i = 0; i < answers; ++i) addAnswer(keys, in.u8());
  const fuzz::FuzzRecording recording = fuzz::makeRecording(in);
  {
    fuzz::HeadlessRun run;
    run.keyboard.addSource(&keys);
    run.loaded(recording);
    int code = 0;
    try {
      DialogueState d;
      runStepsFrom(run.analyser, d, Step::AnalysisPass);
      runProgramEnd(run.analyser);
    } catch (const RuntimeError& e) {
      code = e.code();
    }
    run.listing.closeAndRemove();
    run.tempo.closeAndRemove();
    if (code != 0 && code != error_code::kDiskRead) std::abort();
  }
  fuzz::expectNoWorkFiles();
  return 0;
}
