// The manipulation diagram display: maps the demodulated points to pixels at
// 100 pixels per unit around the screen point (300, 200), draws them on a
// cleared graphics screen and waits for ENTER. Reads the state, writes only
// the centre into plotX/plotY.
#include "display/manipulation_diagram.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "stage/analyser.h"
#include "core/number_format.h"
#include "display/colour.h"
#include "subcarrier/demodulation_kernel.h"

namespace ofdm {
namespace {

constexpr int kCentreX = 300;                 // pixels: diagram origin on the screen
constexpr int kCentreY = 200;                 // pixels; positive imaginary parts lie below
constexpr int kChannelWidth = 3;              // characters of the channel number in the title
constexpr int kTitleX = 2, kTitleY = 2;       // pixels
constexpr int kPromptX = 50, kPromptY = 420;  // pixels

constexpr const char* kTitleStart = "The manipulation diagram in ";
constexpr const char* kTitleEnd = " channel";
constexpr const char* kPrompt = " For continue or making a new diagram press ENTER";

// One pixel coordinate: the centre plus the scaled component, rounded half to
// even on the extended product (0.125 -> 12, 0.375 -> 38). Kept to a signed
// 16-bit result as the coordinates of the surface's callers are; components
// inside (-1, 1) never come near its ends.
int pixelCoordinate(int centre, Real component) {
  const long long c = centre + diagramPixelOffset(component);
  return static_cast<std::int16_t>(c);
}

}  // namespace

ManipulationDiagramGeometry manipulationDiagramGeometry(const AnalysisState& s) {
  ManipulationDiagramGeometry g;
  g.title = {kTitleX, kTitleY, kTitleStart + formatInt(s.channelNumber, kChannelWidth) + kTitleEnd};
  g.centre = {kCentreX, kCentreY, paletteIndex(Colour::Red), false, 0};

  // Imaginary part of point s is work[N + s]; only the points whose both
  // parts lie inside work are drawn (N up to 1100 keeps all of them).
  const long long n = s.symbolCount;
  const long long last = std::min(n - 1, static_cast<long long>(kWorkSize) - n);
  for (long long p = 1; p <= last; ++p) {
    const int point = static_cast<int>(p);
    const int imaginary = static_cast<int>(n + p);
    g.points.push_back({pixelCoordinate(kCentreX, s.work[point]), pixelCoordinate(kCentreY, s.work[imaginary]),
                        paletteIndex(Colour::White), false, point});
  }

  g.prompt = {kPromptX, kPromptY, kPrompt};
  return g;
}

void drawManipulationDiagram(Analyser& a) {
  AnalysisState& s = a.state;
  GraphicsSurface& g = a.graphics;
  const ManipulationDiagramGeometry geo = manipulationDiagramGeometry(s);

  g.SetGraphMode(g.GetGraphMode());
  drawText(g, geo.title);
  s.plotY = geo.centre.y;
  s.plotX = geo.centre.x;
  g.PutPixel(geo.centre.x, geo.centre.y, geo.centre.colour);
  for (const PlotPixel& p : geo.points) g.PutPixel(p.x, p.y, p.colour);
  drawText(g, geo.prompt);

  finishDisplay(a);
}

}  // namespace ofdm
