// ofdm-report: the analysis of recordings without dialogue, as JSON. Every
// question of the analyser is answered "go on"; the stages are the
// analyser's own, run on a console that shows nothing, so the figures are
// exactly those an operator would see.
#pragma once

#include <complex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace ofdm {

struct ReportOptions {
  std::optional<int> channel;  // only this channel in the channels list
  std::optional<int> search;   // add the searched deltaF of this channel
  bool estimate = false;       // add the blind estimate (runReport only)
  bool carriers = false;       // with the estimate, its per-carrier list (--carriers)
  bool asRecorded = false;     // no decimation of a high rate (--as-recorded)
  std::optional<std::string> html;  // write the page here (runReport only)
  std::optional<std::string> png;   // write the pictures into this directory (runReport only)
  int threads = 0;  // threads for the channels' diagrams of one recording; 0: one per processor
};

// The curves behind the figures, for pictures of them (the report page):
// filled only when asked for and only as far as the analysis went.
struct ReportFigures {
  std::vector<double> acf;  // entry k: the normalised ACF at lag k samples, over the analysed window
  // Where the analysed window begins: samples of the recording at its own
  // rate from the start of its audio data.
  long long analysedStart = 0;
  long long analysedLength = 0;  // samples at the recorded rate
  struct Diagram {
    int channel = 0;
    std::vector<std::complex<double>> dpsk, qam;  // the points as the diagram screen draws them
  };
  std::vector<Diagram> diagrams;  // every listed channel, in increasing order
  std::vector<double> spectrum;   // entry k - 1: the long spectrum's point k, at k * smallFrequencyInterval Hz
  std::vector<long long> strongPoints;  // the point numbers the spectrum screen writes under its bars
};

// Analyses one recording (wave, or text when the name ends in .txt in any
// case). The result object holds the analysis fields, or `file` and `error`
// (the message the analyser would show). Never touches the file otherwise
// than by reading it, and writes no work file.
// With figures, also keeps the curves there.
nlohmann::json analyseRecordingFile(const std::string& path, const ReportOptions& options,
                                    ReportFigures* figures = nullptr);

// The command line: [--channel K] [--search K] [--estimate [--carriers] [--waveforms FILE]] [--as-recorded]
// [--html FILE] [--png DIR] FILE..., or --help, or --version; prints one
// JSON line per file, and writes the page and the pictures (both add the
// estimate). Returns 0 when every file was analysed, 1 when one was not,
// standard output did not take a line (closed, full: the rest is not
// analysed) or the page or a picture could not be written, 2 for a bad
// command line.
int runReport(int argc, const char* const* argv);

}  // namespace ofdm
