// Stage `searchBaudEdges`: the dialogue around the symbol length search
// kernel. The keyboard is polled before every block; the progress line is
// rewritten only when the candidate length changes, which leaves the same
// screen as rewriting it every time and keeps the polls cheap.
#include "timing/baud_search.h"

#include "stage/analyser.h"
#include "core/number_format.h"
#include "display/progress_line.h"
#include "timing/baud_search_kernel.h"

namespace ofdm {

namespace {

constexpr int kTextColumn = 2;  // screens start at column 2
constexpr int kTitleRow = 2;
constexpr int kProgressRow = 4;
constexpr int kLengthWidth = 5;  // characters of L and baudSearchTo

}  // namespace

void searchBaudEdges(Analyser& a) {
  AnalysisState& st = a.state;
  Console& con = a.console;
  con.clearScreen();
  con.moveCursor(kTextColumn, kTitleRow);
  con.write("Now let us search the boad long & adges");
  con.writeLine();

  const BaudSearchBounds b = baudSearchBounds(st.acfExtremumIndex, st.acfExtremum);
  st.acfLag = b.acfLag;
  st.baudSearchFrom = b.baudSearchFrom;
  st.baudCandidateCount = b.baudCandidateCount;

  int shownLength = -1;  // no progress line yet
  // The step runs before every block, millions of times: the line is
  // written apart, only when the length changes, so that the step itself
  // stays a comparison and a key poll.
  const auto show = [&](int length) {
    writeProgress(
        con, kProgressRow,
        "Processing,   k=" + formatInt(length, kLengthWidth) + " from" + formatInt(b.baudSearchTo, kLengthWidth));
    shownLength = length;
  };
  const BaudSearchResult r =
      searchBaudEdgesKernel(st.samples.span(), b, st.work.span(), st.edgeCandidates.span(), [&](int length) {
        if (length != shownLength) [[unlikely]] {
          show(length);
        }
        return !con.keyWaiting();
      });
  if (!r.completed) {
    st.exitRequested = true;
    return;
  }
  st.bestBaudCandidate = r.bestBaudCandidate;
  if (!r.scored) {
    // No length stands out from any other: the decision would have nothing
    // to accept, and its fallback would report a length never measured.
    con.clearScreen();
    con.moveCursor(1, 1);
    con.write("No boad long candidate correlates: the boad long can not be measured");
    con.writeLine();
    con.write("Press any key for exit");
    con.writeLine();
    con.waitForKey();
    st.exitRequested = true;
    return;
  }
  st.exitRequested = false;
}

}  // namespace ofdm
