// Stage `measureAcf`: the dialogue around the ACF kernel. It writes the
// progress line once per lag and polls the keyboard once per lag; the
// numbers come from timing/acf_kernel.h only.
#include "timing/acf.h"

#include <string>

#include "stage/analyser.h"
#include "core/number_format.h"
#include "display/progress_line.h"
#include "timing/acf_kernel.h"

namespace ofdm {

namespace {

constexpr int kTextColumn = 2;  // screens start at column 2
constexpr int kTitleRow = 2;
constexpr int kProgressRow = 4;
constexpr int kCountWidth = 5;  // characters of k and acfLength
// The loader's line on a decimated recording: below the progress rows and
// the blank row under them, where the screen has nothing else.
constexpr int kNoticeRow = 7;

// A failure screen: its text from column 1, row 1 of the cleared screen,
// then the wait for a key, which is left unread.
void reportFailure(Console& con, const std::string& text) {
  con.moveCursor(1, 1);
  con.write(text);
  con.writeLine();
  con.write("Press any key for exit");
  con.writeLine();
  con.waitForKey();
}

std::string shortfallText(AcfShortfall s) {
  switch (s) {
    case AcfShortfall::RateTooLow:
      return "Too low sampling frequency for ACF measuring: " + std::to_string(kAcfLowestRate) +
             " Hz or more is needed";
    case AcfShortfall::RateTooHigh:
      return "Too high sampling frequency for ACF measuring: below " + std::to_string(kAcfRateCeiling) +
             " Hz is needed";
    case AcfShortfall::NoExtremum:
      return "The ACF is 0 beyond 4 ms: the boad long can not be measured";
    case AcfShortfall::None:
      break;
  }
  return {};
}

}  // namespace

void measureAcf(Analyser& a) {
  AnalysisState& st = a.state;
  Console& con = a.console;
  con.clearScreen();
  con.moveCursor(kTextColumn, kTitleRow);
  con.write(" All is ready for ACF measuring. Let us go...");
  con.writeLine();
  if (!a.recordingNotice.empty()) {
    con.moveCursor(kTextColumn, kNoticeRow);
    con.write(a.recordingNotice);
    a.recordingNotice.clear();  // a later pass analyses the recording at another rate
  }

  st.acfLength = acfLengthFor(st.samplingFrequency);
  const int acfLength = st.acfLength;
  const AcfResult r = computeAcf(st.samples.span(), st.samplingFrequency, st.work.span(), [&](int k) {
    writeProgress(con, kProgressRow,
                  "Correlation analysis is processing, k=" + formatInt(k, kCountWidth) + " of " +
                      formatInt(acfLength, kCountWidth));
    // The key stays waiting: the run ends without reading it.
    return !con.keyWaiting();
  });
  st.acfExtremum = r.acfExtremum;
  if (!r.completed) {
    st.exitRequested = true;
    return;
  }
  con.clearScreen();
  // The index is stored even when it is no measurement, so that no stage can
  // go on with the previous pass's.
  st.acfExtremumIndex = r.acfExtremumIndex;
  if (r.pauseTooLong) {
    reportFailure(con, "Too long pause in input file. You must delete it by yourself");
    st.exitRequested = true;
    return;
  }
  // Nothing to grade or search: the run ends here rather than report a
  // symbol length that was never measured.
  if (r.shortfall != AcfShortfall::None) {
    reportFailure(con, shortfallText(r.shortfall));
    st.exitRequested = true;
    return;
  }
  st.exitRequested = false;
}

}  // namespace ofdm
