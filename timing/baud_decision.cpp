// Stage `decideBaudLength`: turns the candidate scores into baudLength and
// firstBaudEdge, warns when the measurement is unreliable, keeps the first
// reliable measurement of the run and reports the result.
#include "timing/baud_decision.h"

#include "stage/analyser.h"

namespace ofdm {

namespace {

constexpr int kTextColumn = 2;  // screens start at column 2
constexpr int kWarningRow = 5;
constexpr int kFallbackNoteRow = 8;
constexpr int kReportRow = 10;
constexpr int kCountWidth = 2;   // characters of the number of candidates at 1
constexpr int kSampleWidth = 5;  // characters of baudLength and firstBaudEdge
constexpr int kMsecWidth = 7;    // characters of the duration in ms
constexpr int kMsecDecimals = 3;
constexpr Ext kMsecPerSecond = 1000;

bool isExitKey(int key) { return upperKey(key) == 'E'; }

// Takes candidate c as the measurement: its length and its best edge.
void takeCandidate(AnalysisState& st, int c) {
  st.baudLength = c + st.baudSearchFrom - 1;
  if (c >= 1 && c <= kEdgeCandidateSize) st.firstBaudEdge = st.edgeCandidates[c];
}

}  // namespace

void decideBaudLength(Analyser& a) {
  AnalysisState& st = a.state;
  Console& con = a.console;
  const BaudDecision d = computeBaudDecision(st.work.span(), st.baudCandidateCount);

  if (d.reliable) {
    takeCandidate(st, st.bestBaudCandidate);
    if (st.initialBaudLength == 0) {
      st.initialBaudLength = st.baudLength;
      st.initialFirstBaudEdge = st.firstBaudEdge;
      st.initialAcfLag = st.acfLag;
    }
    // The report goes below the lines the search left: no clearing.
  } else {
    con.clearScreen();
    con.moveCursor(kTextColumn, kWarningRow);
    con.write("Operated file can\"t provide high relability ");
    con.write("of boad long measuring ");
    con.writeInt(d.candidatesAtOne, kCountWidth);
    con.writeLine();
    con.write("Press \"E\" for exit or any other key for continue");
    con.writeLine();
    if (isExitKey(con.readKey())) {
      st.exitRequested = true;
      return;
    }
    // An unreliable pass keeps the values of the previous pass. On the first
    // pass there are none (baudLength 0) and every later stage needs a symbol
    // length, so the best candidate of this pass is used, marked on the
    // screen as such, and the initial records stay unset for a later
    // reliable pass.
    if (st.baudLength == 0) {
      takeCandidate(st, st.bestBaudCandidate);
      con.moveCursor(kTextColumn, kFallbackNoteRow);
      con.write("The values below are the best candidate, not a reliable measurement");
      con.writeLine();
    }
  }

  con.moveCursor(kTextColumn, kReportRow);
  con.write(" Boad long=");
  con.writeInt(st.baudLength, kSampleWidth);
  con.write(" samples or ");
  con.writeReal(static_cast<Ext>(st.baudLength) * kMsecPerSecond / st.samplingFrequency, kMsecWidth, kMsecDecimals);
  con.write(" msec");
  con.writeLine();
  con.writeLine();
  con.write(" The first boad edge is on ");
  con.writeInt(st.firstBaudEdge, kSampleWidth);
  con.write("-th sample");
  con.writeLine();
  con.writeLine();
  con.write("Press \"E\" for exit or any other key for continue");
  con.writeLine();
  st.exitRequested = isExitKey(con.readKey());
}

}  // namespace ofdm
