// Stage `computeLongSpectrum`: the dialogue around the long spectrum kernel.
// It writes the progress line and tests the keyboard once per point, before
// the point's sums; the numbers come from subcarrier/long_spectrum_kernel.h
// only. It draws nothing: the caller shows the spectrum display.
#include "subcarrier/long_spectrum.h"

#include "stage/analyser.h"
#include "core/number_format.h"
#include "display/progress_line.h"
#include "subcarrier/long_spectrum_kernel.h"

namespace ofdm {

namespace {

constexpr int kTextColumn = 2;  // screens start at column 2
constexpr int kTitleRow = 2;
constexpr int kProgressRow = 4;  // also the row of the closing screen
constexpr int kPointWidth = 4;   // characters of k
constexpr int kCountWidth = 5;   // characters of N

}  // namespace

bool computeLongSpectrum(Analyser& a) {
  AnalysisState& st = a.state;
  Console& con = a.console;
  con.clearScreen();
  con.moveCursor(kTextColumn, kTitleRow);
  con.writeLine("Now the long spectrum analysis will be provided. Please wait");

  const int pointCount = spectrumPointCount(st.deltaF);
  st.spectrumSampleCount = pointCount;
  // A window that reaches beyond the recording (one of the last symbol
  // numbers, or one chosen before a sampling frequency change moved the
  // symbols) is cut to the samples there are; a window wholly beyond it has
  // no samples and gives a spectrum of zeros.
  const SpectrumWindow window = spectrumWindow(st.spectrumBaudNumber, st.baudLength, st.acfLag, st.firstBaudEdge);
  const LongSpectrumResult r =
      computeSpectrumPoints(st.samples.span(), st.samplingFrequency, st.deltaF, st.smallFrequencyInterval, window,
                            st.channelShift, st.work.span(), [&](int k) {
                              writeProgress(con, kProgressRow,
                                            "Processing " + formatInt(k, kPointWidth) + " samples from " +
                                                formatInt(pointCount, kCountWidth));
                              // The key stays waiting: the run ends without reading it.
                              return !con.keyWaiting();
                            });
  if (!r.completed) return false;

  con.clearScreen();
  con.moveCursor(kTextColumn, kProgressRow);
  con.writeLine("The end of long spectrum analysis");
  con.writeLine(" Press any key for spectrum drawing");
  // Consumed here, so it cannot end the spectrum display's wait for ENTER.
  static_cast<void>(con.readKey());
  return true;
}

}  // namespace ofdm
