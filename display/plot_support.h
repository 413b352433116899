// What the three graphic displays share: a pixel and a text of their pure
// geometry, and the way a display ends (shown until ENTER, then back to the
// 80 by 25 text screen, yellow on blue).
#pragma once

#include <string>
#include <vector>

#include "stage/analyser.h"
#include "display/colour.h"

namespace ofdm {

// One pixel of a plot, in the coordinates of the viewport it is drawn in.
struct PlotPixel {
  int x = 0;           // pixels
  int y = 0;           // pixels
  int colour = 0;      // palette entry
  bool pause = false;  // the console pauses after this point
  int index = 0;       // entry of work drawn; 0 for an axis pixel
  bool operator==(const PlotPixel&) const = default;
};

// A text written with the default font, top-left corner at (x, y).
struct PlotText {
  int x = 0;  // pixels
  int y = 0;  // pixels
  std::string text;
  bool operator==(const PlotText&) const = default;
};

constexpr int paletteIndex(Colour c) { return static_cast<int>(c); }

inline void drawText(GraphicsSurface& g, const PlotText& t) {
  g.MoveTo(t.x, t.y);
  g.OutText(t.text);
}

// Shows the finished screen, waits until a line is ended with ENTER (what
// was typed is dropped), and returns to the text screen.
inline void finishDisplay(Analyser& a) {
  constexpr int kTextMode = 3;  // 80 by 25 colour
  a.graphics.present(true);
  a.console.waitForEnter();
  a.graphics.RestoreCrtMode();
  a.console.setTextMode(kTextMode);
  a.console.setTextColour(paletteIndex(Colour::Yellow));
  a.console.setBackground(paletteIndex(Colour::Blue));
}

}  // namespace ofdm
