// ofdm-report [--channel K] FILE...: the analysis of recordings as JSON Lines.
#include "input/atomic_file.h"
#include "tools/report.h"

int main(int argc, char** argv) {
  ofdm::watchEndingSignals();  // before the threads of the page and the kernels
  return ofdm::runReport(argc, argv);
}
