// ofdm-analyser: started without arguments in the directory that holds the
// recording.
#include "app/program.h"

int main() { return ofdm::runProgram(); }
