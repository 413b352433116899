// libFuzzer target: every pass of the analysis on an arbitrary recording
// (any sample values, any rate from 1 to 65535 Hz), with every question
// answered "go on": the analysis pass, then the diagram pass for every
// channel it found in both evaluation modes, then the long spectrum for the
// first symbol and for one of the symbols the spectrum menu offers. The
// input's first byte picks that symbol (0 the first offered, 1 the last,
// else any), so that a run of the fuzzer reaches each of them; the rest is
// the recording (see fuzz_support.h). A crash, a
// sanitizer report, a hang, an exception, a work file left behind or a
// measurement shown that was not made is a fault.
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::ByteReader in(data, size);
  const int symbolChoice = in.u8();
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
      const int first = s.firstChannel;
      const int last = s.lastChannel;
      for (int channel = first; channel <= last; ++channel) {
        for (bool dpsk : {true, false}) {
          s.dpskMode = dpsk;
          s.channelNumber = channel;
          check(runDiagramPass(a) == Step::VerdictScreen);
          check(s.symbolCount >= 0 && 2 * s.symbolCount <= kWorkSize);
        }
      }
      s.smallFrequencyInterval = static_cast<Real>(static_cast<Ext>(s.deltaF) / 10);
      const SpectrumBaudRange range = spectrumBaudRange(s.baudLength, s.acfLag, s.firstBaudEdge);
      int chosen = symbolChoice == 0 ? range.first : symbolChoice == 1 ? range.last : 0;
      if (symbolChoice > 1 && !range.empty()) chosen = range.first + symbolChoice % (range.last - range.first + 1);
      for (int symbol : {0, range.empty() ? 0 : chosen}) {
        s.spectrumBaudNumber = symbol;
        check(runLongSpectrum(a) == Step::SpectrumMenu);
        check(s.spectrumSampleCount >= 0 && s.spectrumSampleCount <= kWorkSize);
      }
    }
    runProgramEnd(a);
  }
  fuzz::expectNoWorkFiles();
  return 0;
}
