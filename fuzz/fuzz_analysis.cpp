// libFuzzer target: every pass of the analysis on an arbitrary recording
// (any sample values, rates from 1 to 65521 Hz), with every question
// answered "go on": the analysis pass, then the diagram pass for one
// channel it found in one evaluation mode, then the long spectrum for one
// symbol. The input's first byte picks them: bits 0-1 the symbol (0 the
// first the spectrum menu offers, 1 the last, 2 one between them picked by
// the channel bits, 3 the symbol the program starts with), bit 2 the mode
// (DPSK or QAM), bits 3-7 the channel (counted from the first found); the
// rest is the recording (see fuzz_support.h). One channel, one mode and one
// symbol per input keep an input to some tens of milliseconds under the
// sanitizers (every channel in both modes took twice that and more); the
// fuzzer reaches the other channels and symbols through that byte. A
// crash, a sanitizer report, a hang, an exception, a work file left behind
// or a measurement shown that was not made is a fault.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/stage_sequence.h"
#include "fuzz/fuzz_support.h"
#include "subcarrier/long_spectrum_kernel.h"

namespace {

using namespace ofdm;

// ENTER for every wait, nothing for a poll: no computation is interrupted
// and every question goes on (ENTER is neither "Q" nor "E", and ends a plot).
class GoOnKeys : public KeySource {
 public:
  void poll(std::deque<int>& out, int timeoutMs) override {
    if (timeoutMs != 0) out.push_back(kKeyEnter);
  }
  bool closed() const override { return false; }
};

void check(bool ok) {
  if (!ok) std::abort();
}

// What the channel prompt may rely on once the analysis pass reached it.
void checkMeasured(const AnalysisState& s) {
  check(s.acfLag >= 1);
  check(s.baudLength >= s.acfLag);
  check(s.firstBaudEdge >= 1 && s.firstBaudEdge <= kSampleCount);
  check(std::isfinite(s.deltaF) && s.deltaF > 0);
  check(s.firstChannel <= s.lastChannel);
  for (Real v : s.samples) check(std::isfinite(v));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::useOneProcessor();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::ByteReader in(data, size);
  const int choice = in.u8();
  const int symbolChoice = choice & 3;
  const bool dpsk = (choice & 4) == 0;
  const int channelChoice = choice >> 3;
  const fuzz::FuzzRecording recording = fuzz::makeRecording(in);
  {
    fuzz::HeadlessRun run;
    GoOnKeys keys;
    run.keyboard.addSource(&keys);
    run.loaded(recording);
    Analyser& a = run.analyser;
    AnalysisState& s = *run.state;

    if (runAnalysisPass(a) == Step::ChannelPrompt) {
      checkMeasured(s);
      s.dpskMode = dpsk;
      s.channelNumber = s.firstChannel + channelChoice % (s.lastChannel - s.firstChannel + 1);
      check(runDiagramPass(a) == Step::VerdictScreen);
      check(s.symbolCount >= 0 && 2 * s.symbolCount <= kWorkSize);

      s.smallFrequencyInterval = static_cast<Real>(static_cast<Ext>(s.deltaF) / 10);
      const SpectrumBaudRange range = spectrumBaudRange(s.baudLength, s.acfLag, s.firstBaudEdge);
      int symbol = 0;  // the spectrum the program starts with
      if (!range.empty() && symbolChoice != 3) {
        symbol = symbolChoice == 0   ? range.first
                 : symbolChoice == 1 ? range.last
                                     : range.first + channelChoice % (range.last - range.first + 1);
      }
      s.spectrumBaudNumber = symbol;
      check(runLongSpectrum(a) == Step::SpectrumMenu);
      check(s.spectrumSampleCount >= 0 && s.spectrumSampleCount <= kWorkSize);
    }
    runProgramEnd(a);
  }
  fuzz::expectNoWorkFiles();
  return 0;
}
