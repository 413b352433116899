// A whole session of the analyser: the stage sequence with the error
// boundary around it. `runProgram` builds the real terminal and window;
// tests call `runSession` with a scripted keyboard.
#pragma once

#include "stage/analyser.h"

namespace ofdm {

// Runs the dialogue and returns the exit code: 0 after every ordinary end,
// 1 after a failed graphics initialisation, the run-time error code after a
// failed file or console operation (reported as "Runtime error <code>").
// The listing file is gone afterwards in every case.
int runSession(Analyser& a);

// What the command line may change: nothing of the dialogue itself.
struct ProgramOptions {
  bool asRecorded = false;  // analyse a high-rate recording at its own rate
};

// The exit code of an analyser started in a directory where another one is
// running: it says so on standard error and ends before its introduction,
// touching nothing. 75 is the usual code of a temporary failure, one that
// no run-time error uses.
inline constexpr int kExitDirectoryBusy = 75;

// The interactive program on the real terminal (and window, when a display
// is there). Ignores SIGXFSZ, so that a file size limit is a failed write.
int runProgram(const ProgramOptions& options = {});

}  // namespace ofdm
