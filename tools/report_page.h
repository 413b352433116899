// ofdm-report's page and pictures: one self-contained HTML page for all
// recordings (tables, the waterfall, the ACF, the carriers, the phase
// diagrams and the long spectrum; the charts drawn by the embedded chart
// library, the data as JSON inside), and the same pictures as PNG files.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
  // The page's pictures as data URIs, made with the rest (on the
  // recording's own thread): the waterfall, and each diagram's DPSK and QAM.
  std::string waterfallUri;
  std::vector<std::pair<std::string, std::string>> diagramUris;
};

// Reads the recording whole (kWaterfallMaxSamples at most) for the waterfall
// and the carrier powers, with the grid of the report's estimate (or of the
// analysis without one), and draws the page's pictures. `report` must be the
// file's finished object, page.figures the analysis's.
void addPictureData(const std::string& path, const nlohmann::json& report, PageRecording& page);

// Whether this build holds the chart library the page needs.
bool chartLibraryEmbedded();

// The page, a whole HTML document.
std::string reportPageHtml(std::span<const PageRecording> recordings);

// The pictures of one recording under their file names
// (<stem>-waterfall.png, -acf.png, -carriers.png, -diagrams.png,
// -spectrum.png); only those it has.
struct NamedPicture {
  std::string name;
  Picture picture;
};
std::vector<NamedPicture> recordingPictures(const PageRecording& recording, const std::string& stem);

// The stems of the files' pictures: the names without directory and
// extension, made unique by "-2", "-3", ... in order.
std::vector<std::string> pictureStems(std::span<const PageRecording> recordings);

// Writes bytes into a temporary file beside path and renames it into place,
// so that path holds the old content or the whole new one. Returns an empty
// text, or what went wrong (the temporary file then removed).
std::string writeFileAtomically(const std::string& path, std::string_view bytes);

// Whether a file can be created beside path (tried, and removed again): an
// empty text, or the reason.
std::string checkCanWriteBeside(const std::string& path);

}  // namespace ofdm
