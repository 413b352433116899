// Stage `measureAcf`: the dialogue around the ACF kernel. It writes the
// progress line once per lag and polls the keyboard once per lag; the
// numbers come from timing/acf_kernel.h only.
#include "timing/acf.h"

#include "core/analyser.h"
#include "timing/acf_kernel.h"

namespace ofdm {

namespace {

constexpr int kTextColumn = 2;  // screens start at column 2
constexpr int kTitleRow = 2;
constexpr int kProgressRow = 4;
constexpr int kCountWidth = 5;  // characters of k and acfLength

}  // namespace

void measureAcf(Analyser& a) {
  AnalysisState& st = a.state;
  Console& con = a.console;
  con.clearScreen();
  con.moveCursor(kTextColumn, kTitleRow);
  con.write(" All is ready for ACF measuring. Let us go...");
  con.writeLine();

  st.acfLength = acfLengthFor(st.samplingFrequency);
  const int acfLength = st.acfLength;
  const AcfResult r = computeAcf(st.samples.span(), st.samplingFrequency, st.work.span(), [&](int k) {
    con.moveCursor(kTextColumn, kProgressRow);
    con.write("Correlation analysis is processing, k=");
    con.writeInt(k, kCountWidth);
    con.write(" of ");
    con.writeInt(acfLength, kCountWidth);
    con.writeLine();
    con.write("You may interrupt process for exit by pressing any key");
    con.writeLine();
    // The key stays waiting: the run ends without reading it.
    return !con.keyWaiting();
  });
  st.acfExtremum = r.acfExtremum;
  if (!r.completed) {
    st.exitRequested = true;
    return;
  }
  con.clearScreen();
  if (r.pauseTooLong) {
    con.moveCursor(1, 1);
    con.write("Too long pause in input file. You must delete it by yourself");
    con.writeLine();
    con.write("Press any key for exit");
    con.writeLine();
    con.waitForKey();
    st.exitRequested = true;
    return;
  }
  // When nothing beyond j0 stands out (a silent recording, a frequency too
  // low for a point beyond 4 ms) the index is 0, not the previous pass's.
  st.acfExtremumIndex = r.acfExtremumIndex;
  st.exitRequested = false;
}

}  // namespace ofdm
