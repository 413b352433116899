// ofdm-scan FILE...: every OFDM transmission in long recordings and streams.
#include "input/atomic_file.h"
#include "tools/scan.h"

int main(int argc, char** argv) {
  ofdm::watchEndingSignals();  // before the detector's and the estimates' threads
  return ofdm::runScan(argc, argv);
}
