// ofdm-report [--channel K] FILE...: the analysis of recordings as JSON Lines.
#include "tools/report.h"

int main(int argc, char** argv) { return ofdm::runReport(argc, argv); }
