// The pictures of ofdm-report's page and of --png: the waterfall of a whole
// recording (short-time power spectra through FFTW, a perceptual colour map
// over a dB scale), and plain raster charts of curves, bars and phase
// diagrams with their axes and labels. Pixels in, PNG bytes out; no files.
#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ofdm {

struct Colour8 {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Colour8&) const = default;
};

// An 8-bit RGB picture, 3 bytes a pixel, rows from the top.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;

  Picture() = default;
  Picture(int w, int h, Colour8 background);
  Colour8 at(int x, int y) const;
  void set(int x, int y, Colour8 c);  // outside the picture: nothing
};

std::vector<std::uint8_t> pictureToPng(const Picture& picture);

// The colour map: t in 0..1 (clamped) from dark violet through blue and green
// to yellow, with a brightness that grows steadily with t (a fit of viridis).
Colour8 viridis(double t);
// Perceived brightness of a colour, 0..255 (Rec. 709 weights).
double luminance(Colour8 c);

// Short-time power spectra: row r covers the samples from r *
// secondsPerRow on; column c the frequencies lowHz + c * (highHz - lowHz) /
// columns and up. A cell holds the strongest power of the transform bins in
// its column, averaged over the frames of its row, in dB (full scale of the
// 16-bit recording: a full-scale sine at 0 dB), at least floorDb (silence).
struct Waterfall {
  int rows = 0, columns = 0;
  double lowHz = 0, highHz = 0;
  double secondsPerRow = 0;
  double seconds = 0;  // the duration the rows cover
  std::size_t fftSize = 0;
  double topDb = 0, floorDb = 0;  // the ends of the colour scale
  std::vector<float> db;          // rows x columns, row by row from the start
};

// The colour scale: from the strongest cell down to kWaterfallFloorMarginDb
// below the quietest twentieth of the cells, but kWaterfallMinRangeDb to
// kWaterfallRangeDb deep; quieter cells take the floor's colour.
inline constexpr double kWaterfallRangeDb = 80;
inline constexpr double kWaterfallMinRangeDb = 30;
inline constexpr double kWaterfallFloorMarginDb = 6;

// samples on the 16-bit scale at samplingFrequency (Hz); 0 <= lowHz < highHz
// <= samplingFrequency / 2. fftSize points per frame (Hann window, frames
// overlapping by half); at most maxRows rows (frames are averaged into rows).
// maxFramesPerRow > 0: a row averages that many of its frames at most,
// spread evenly over its time; 0: every frame.
Waterfall computeWaterfall(std::span<const double> samples, double samplingFrequency, double lowHz, double highHz,
                           std::size_t fftSize, int columns, int maxRows, int maxFramesPerRow = 0);

// What the waterfall picture marks around its cells.
struct WaterfallMarks {
  std::string title;
  std::vector<double> carrierHz;                       // ticks above the cells
  std::optional<double> bandLowHz, bandHighHz;         // the band edges, longer ticks above the cells
  std::optional<double> analysedFromS, analysedToS;    // a bar beside the time axis
};

// The cells' place in the waterfall picture (pixels); the marks, the axes,
// the labels and the colour bar lie outside it, so the cells show the colour
// map alone. The cells are stretched to kWaterfallCellsWidth by
// kWaterfallCellsHeight.
inline constexpr int kWaterfallCellsLeft = 64;
inline constexpr int kWaterfallCellsTop = 40;
inline constexpr int kWaterfallCellsWidth = 720;
inline constexpr int kWaterfallCellsHeight = 400;
// The whole picture: the cells, the axes, the marks and the colour bar.
inline constexpr int kWaterfallPictureWidth = kWaterfallCellsLeft + kWaterfallCellsWidth + 86;
inline constexpr int kWaterfallPictureHeight = kWaterfallCellsTop + kWaterfallCellsHeight + 40;

Picture waterfallPicture(const Waterfall& w, const WaterfallMarks& marks);

// A chart of curves, bars and points over a linear x axis.
struct ChartSeries {
  enum class Kind { Line, Bars, Points };
  Kind kind = Kind::Line;
  Colour8 colour;
  std::string name;  // in the legend
  std::vector<double> x, y;
};

struct ChartMarker {
  double x = 0;
  Colour8 colour;
  std::string label;
};

struct Chart {
  std::string title, xLabel, yLabel;
  std::vector<ChartSeries> series;
  std::vector<ChartMarker> markers;  // vertical lines across the plot
  std::optional<double> yFloor;      // the lowest y shown (bars start here); else the data's
};

Picture chartPicture(const Chart& chart, int width = 800, int height = 320);

// One channel's diagrams for the small multiples: the points around the
// centre, scaled so that the farthest lies near the edge, with the axes.
Picture diagramPicture(std::span<const std::complex<double>> points, int size, Colour8 dotColour);

// One channel of the diagram sheet: its two diagrams and their verdicts.
struct ChannelDiagrams {
  int channel = 0;
  std::vector<std::complex<double>> dpsk, qam;
  bool dpskGood = false, qamGood = false;
  std::string dpskScatter, qamScatter;  // the scatters as the sheet writes them
};

// The small multiples of the phase diagrams: for each channel a cell with
// "channel K" above, its DPSK and QAM diagrams side by side
// (kDiagramSheetPanel pixels each) and the verdict and scatter under each;
// perRow cells a row, under a title.
inline constexpr int kDiagramSheetPanel = 110;
Picture diagramSheet(const std::string& title, std::span<const ChannelDiagrams> channels, int perRow);

}  // namespace ofdm
