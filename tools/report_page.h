// ofdm-report's page and pictures: one self-contained HTML page for all
// recordings (tables, the waterfall, the ACF, the carriers, the phase
// diagrams and the long spectrum; the waterfall and the diagrams as PNG
// pictures, the charts drawn by the embedded chart library from the data as
// JSON inside), and the same pictures as PNG files.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/numbers.h"
#include "input/sound_file_reader.h"
#include "tools/report.h"
#include "tools/report_pictures.h"

namespace ofdm {

// The samples of a recording the waterfall covers, at most: 5 minutes at
// 48000 Hz (some 115 MB as numbers), fewer seconds at higher rates.
inline constexpr long long kWaterfallMaxSamples = 14'400'000;

// One carrier on the grid the page shows: its number, frequency, power and
// class ("occupied", "pilot", "empty", or the estimate's own class names).
struct PageCarrier {
  int number = 0;
  double hz = 0;
  double db = 0;  // dBFS, the strongest bin within a quarter spacing, averaged over the recording
  std::string kind;
};

// Everything the page and the pictures show of one recording.
struct PageRecording {
  std::string file;
  nlohmann::json report;  // the report's object of the file (the estimate included)
  ReportFigures figures;
  double recordedRate = 0;  // Hz, the waterfall's rate
  std::optional<Waterfall> waterfall;
  std::string waterfallError;  // why there is none
  WaterfallMarks marks;
  std::vector<PageCarrier> carriers;
  // The waterfall's picture as PNG, drawn and encoded once (on the
  // recording's own thread) for the page and for --png alike.
  std::vector<std::uint8_t> waterfallPng;
  std::vector<std::uint8_t> diagramsPng;  // the phase diagrams' sheet, likewise
};

// How the page's work shares the processors: recordings side by side on a
// pool of `pool` threads (4 at most: each holds its whole recording, up to
// kWaterfallMaxSamples, and the estimate's working memory), and the threads
// each recording's own kernels may take (the channels' diagrams, the
// estimate), so that pool times perRecording stays within the processors.
struct PageThreads {
  int pool = 1;
  int perRecording = 1;
};
PageThreads pageThreads(std::size_t recordings, int processors);

// The frames of a recording the page reads at most at the given rate (Hz):
// what the waterfall covers and what the estimate uses, so that one reading
// serves both.
long long pageSampleLimit(Real samplingFrequency);

// The waterfall, the carrier powers and the pictures of the waterfall and of
// the phase diagrams of one recording, with the grid of the report's estimate (or of the analysis
// without one). `report` must be the file's finished object, page.figures
// the analysis's. The first form reads the recording itself; the second
// takes it as readWholeRecording gave it with pageSampleLimit (its error
// becomes the waterfall's).
void addPictureData(const std::string& path, const nlohmann::json& report, PageRecording& page);
void addPictureData(const std::string& path, const nlohmann::json& report, const WholeRecording& whole,
                    PageRecording& page);

// Whether this build holds the chart library the page needs.
bool chartLibraryEmbedded();

// One recording's section of the page, made on its own (the sections of a
// page may be made on several threads), and what the table of contents
// needs of it. index counts the sections from 0.
struct PageSection {
  std::string file;
  bool failed = false;  // not analysed
  std::string html;
};
PageSection reportPageSection(const PageRecording& recording, int index);

// The page, a whole HTML document, of its sections in order.
std::string reportPageHtml(std::span<const PageSection> sections);
std::string reportPageHtml(std::span<const PageRecording> recordings);

// The pictures of one recording as PNG under their file names
// (<stem>-waterfall.png, -acf.png, -carriers.png, -diagrams.png,
// -spectrum.png); only those it has.
struct NamedPng {
  std::string name;
  std::vector<std::uint8_t> bytes;
};
std::vector<NamedPng> recordingPngs(const PageRecording& recording, const std::string& stem);

// The stems of the files' pictures: the names without directory and
// extension, made unique by "-2", "-3", ... in order.
std::vector<std::string> pictureStems(std::span<const std::string> files);


}  // namespace ofdm
