// Stage `changeSamplingFrequency`: the prompt for the new frequency, the
// heading, the restore from Memory.txt and the resampling through tempo.txt
// with its progress line. The arithmetic lives in the kernel; this file only
// talks to the operator, moves the numbers through the files and sets fields.
#include "subcarrier/sampling_change.h"

#include <optional>
#include <vector>

#include "stage/analyser.h"
#include "core/number_format.h"
#include "core/runtime_error.h"
#include "display/progress_line.h"
#include "input/work_file.h"
#include "subcarrier/sampling_change_kernel.h"

namespace ofdm {

namespace {

constexpr int kTextColumn = 2;  // screens start at column 2
constexpr int kTitleRow = 2;
constexpr int kProgressRow = 6;
constexpr int kOldFrequencyWidth = 9;  // prompt: Hz, 9 characters, 2 decimals
constexpr int kOldFrequencyDecimals = 2;
constexpr int kValueWidth = 7;  // spacing and symbol rate: 7 characters, 3 decimals
constexpr int kValueDecimals = 3;
constexpr Ext kErrorPercentTimesLag = 50;  // %: half a sample of the useful length
constexpr int kErrorWidth = 5;
constexpr int kErrorDecimals = 2;
constexpr int kIterationWidth = 2;
constexpr int kHeadingFrequencyDecimals = 1;  // heading: Hz, 9 characters, 1 decimal
constexpr int kNewFrequencyWidth = 5;
constexpr int kIndexWidth = 5;              // progress: k and 7850
constexpr std::size_t kFrequencyLines = 1;  // both files open with the sampling frequency

// Asks until an acceptable frequency is typed.
int askNewFrequency(Analyser& a) {
  const AnalysisState& s = a.state;
  Console& c = a.console;
  const Ext spacing = static_cast<Ext>(s.samplingFrequency) / s.acfLag;   // Hz
  const Ext rate = static_cast<Ext>(s.samplingFrequency) / s.baudLength;  // symbols per second
  for (;;) {
    c.clearScreen();
    c.moveCursor(kTextColumn, kTitleRow);
    c.writeLine("Now the sampling frequency will be change");
    c.writeLine();
    c.write("The old sampling frequency was ");
    c.writeReal(s.samplingFrequency, kOldFrequencyWidth, kOldFrequencyDecimals);
    c.writeLine(" Hz");
    c.writeLine("    You must choice the new sampling frequency.");
    c.writeLine("With choicing please take into account:");
    c.write("   the frequency difference between subcarrier is near ");
    c.writeReal(spacing, kValueWidth, kValueDecimals);
    c.writeLine(" Hz,");
    c.write("   the Boad rate is near ");
    c.writeReal(rate, kValueWidth, kValueDecimals);
    c.writeLine(" Boad,");
    c.write("   the error of this values is about ");
    c.writeReal(kErrorPercentTimesLag / s.acfLag, kErrorWidth, kErrorDecimals);
    c.writeLine(" %");
    c.writeLine("Put the new sampling frequency value");
    c.writeLine("    it must be integer from interval 6000 - 20000 Hz");
    if (const std::optional<int> f = acceptedSamplingFrequency(c.readReal())) return *f;
  }
}

void showHeading(Analyser& a, int newFrequency) {
  AnalysisState& s = a.state;
  Console& c = a.console;
  c.clearScreen();
  c.moveCursor(kTextColumn, kTitleRow);
  ++s.samplingIteration;
  c.write("This is the ");
  c.writeInt(s.samplingIteration, kIterationWidth);
  c.write(iterationSuffix(s.samplingIteration));
  c.writeLine(" sampl frequency iteration");
  c.write("    old frequency was ");
  c.writeReal(s.samplingFrequency, kOldFrequencyWidth, kHeadingFrequencyDecimals);
  c.writeLine(" Hz");
  c.write("    new sampling frequency will be ");
  c.writeInt(newFrequency, kNewFrequencyWidth);
  c.writeLine(" Hz");
}

// The recording as listed: the frequency first, then 7850 samples.
void restoreFromListing(Analyser& a) {
  AnalysisState& s = a.state;
  const std::vector<Real> listed = a.listing.readBack();
  if (listed.size() < kFrequencyLines + kSampleCount) throw RuntimeError(error_code::kDiskRead);
  s.samplingFrequency = listed[0];
  for (int i = 1; i <= kSampleCount; ++i) s.samples[i] = listed[kFrequencyLines + static_cast<std::size_t>(i - 1)];
}

}  // namespace

void changeSamplingFrequency(Analyser& a) {
  AnalysisState& s = a.state;
  Console& c = a.console;
  const int newFrequency = askNewFrequency(a);
  showHeading(a, newFrequency);
  restoreFromListing(a);

  TempoFile ownTempo;
  WorkFile& tempo = a.tempo != nullptr ? *a.tempo : ownTempo;
  const WorkFileRemover remover(tempo);
  tempo.create();
  tempo.writeValue(newFrequency);

  const ResamplingSegments seg = resamplingSegments(s.initialBaudLength, s.initialFirstBaudEdge, s.initialAcfLag,
                                                    s.baudLength, s.firstBaudEdge, s.acfLag);
  s.acfLag = seg.period;
  s.exitRequested = false;
  const ResamplingResult r = resampleRecording(
      s.samples.span(), s.samplingFrequency, newFrequency, seg, [&tempo](Ext v) { tempo.writeValue(v); },
      [&c](int k) {
        writeProgress(c, kProgressRow,
                      "processing, k=" + formatInt(k, kIndexWidth) + " from" + formatInt(kSampleCount, kIndexWidth));
        return !c.keyWaiting();
      });
  if (!r.completed) {
    s.exitRequested = true;
    return;  // the remover deletes tempo.txt
  }

  const std::vector<Real> back = tempo.readBack();
  if (back.size() <= kFrequencyLines) throw RuntimeError(error_code::kDiskRead);
  s.samplingFrequency = back[0];
  fillByRepetition(std::span<const Real>(back).subspan(kFrequencyLines), s.samples.span());
}

}  // namespace ofdm
