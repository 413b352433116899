// ofdm-report: the analysis of recordings without dialogue, as JSON. Every
// question of the analyser is answered "go on"; the stages are the
// analyser's own, run on a console that shows nothing, so the figures are
// exactly those an operator would see.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace ofdm {

struct ReportOptions {
  std::optional<int> channel;  // only this channel in the channels list
  std::optional<int> search;   // add the searched deltaF of this channel
  bool estimate = false;       // add the blind estimate (runReport only)
  bool carriers = false;       // with the estimate, its per-carrier list (--carriers)
  bool asRecorded = false;     // no decimation of a high rate (--as-recorded)
};

// Analyses one recording (wave, or text when the name ends in .txt in any
// case). The result object holds the analysis fields, or `file` and `error`
// (the message the analyser would show). Never touches the file otherwise
// than by reading it, and writes no work file.
nlohmann::json analyseRecordingFile(const std::string& path, const ReportOptions& options);

// The command line: [--channel K] [--search K] [--estimate [--carriers] [--waveforms FILE]] [--as-recorded]
// FILE..., or --help, or --version; prints one JSON line per file. Returns 0
// when every file was analysed, 1 when one was not or standard output did
// not take a line (closed, full: the rest is not analysed), 2 for a bad
// command line.
int runReport(int argc, const char* const* argv);

}  // namespace ofdm
