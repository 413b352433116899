// ofdm-report [--channel K] FILE...: the analysis of recordings as JSON Lines.
#include <malloc.h>

#include "input/atomic_file.h"
#include "tools/report.h"

int main(int argc, char** argv) {
  // The analysis and the estimate of one recording allocate and free buffers
  // of a few MiB each (the samples, the analytic signal, the long transforms'
  // arrays). By default glibc maps each afresh and unmaps it when freed, so
  // the next recording of a page faults every page in again and each unmap
  // stops the other threads for their TLBs. Buffers up to 16 MiB come from
  // the heap and up to 64 MiB of freed memory stays there for the next one;
  // larger ones (a long recording's) are still mapped and given back at once.
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  ofdm::watchEndingSignals();  // before the threads of the page and the kernels
  return ofdm::runReport(argc, argv);
}
