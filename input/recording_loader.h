// The first stage of a run: the introduction, the operator's confirmation,
// and loading DATAOFDM.WAV (or DATAOFDM.TXT) into the analysis state.
#pragma once

#include <string>

#include "stage/analyser.h"

namespace ofdm {

inline constexpr const char* kWaveFileName = "DATAOFDM.WAV";
inline constexpr const char* kTextFileName = "DATAOFDM.TXT";

void loadRecording(Analyser& a);

// Opens `name` in the working directory for reading, or a directory entry
// whose name equals it but for letter case (recordings copied from other
// systems keep odd cases). Only regular files count. nullptr when none opens.
std::FILE* openRecordingFile(const std::string& name);

}  // namespace ofdm
