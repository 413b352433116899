// ofdm-scan FILE...: every OFDM transmission in long recordings and streams.
#include "tools/scan.h"

int main(int argc, char** argv) { return ofdm::runScan(argc, argv); }
