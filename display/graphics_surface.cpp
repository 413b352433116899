// The drawing operations of the graphics surface on its framebuffer: BGI
// semantics for viewport, clipping, current position, colours and text.
// Nothing is shown from here; present() hands the contents to a presenter,
// which is the only way out to a screen.
#include "display/graphics_surface.h"

#include <algorithm>
#include <cstdlib>

namespace ofdm {
namespace {

constexpr std::uint8_t kBackgroundIndex = 0;     // palette entry shown as background
constexpr std::uint8_t kDefaultDrawColour = 15;  // white
constexpr int kColourMask = 0x0F;                // 16 colours: values are taken modulo 16
constexpr int kGlyphSize = 8;                    // pixels, width and height of a character

constexpr std::array<Rgb, 16> kVgaPalette{{
    {0, 0, 0},        // black
    {0, 0, 170},      // blue
    {0, 170, 0},      // green
    {0, 170, 170},    // cyan
    {170, 0, 0},      // red
    {170, 0, 170},    // magenta
    {170, 85, 0},     // brown
    {170, 170, 170},  // light grey
    {85, 85, 85},     // dark grey
    {85, 85, 255},    // light blue
    {85, 255, 85},    // light green
    {85, 255, 255},   // light cyan
    {255, 85, 85},    // light red
    {255, 85, 255},   // light magenta
    {255, 255, 85},   // yellow
    {255, 255, 255},  // white
}};

std::uint8_t colourIndex(int colour) { return static_cast<std::uint8_t>(colour & kColourMask); }

// Steps times extents of int coordinates need more than 64 bits.
__extension__ using Wide = __int128;

bool onScreen(long long x, long long y) {
  return x >= 0 && y >= 0 && x < Framebuffer::kWidth && y < Framebuffer::kHeight;
}

}  // namespace

const std::array<Rgb, 16>& defaultPalette() { return kVgaPalette; }

GraphicsSurface::GraphicsSurface(Presenter* presenter) : presenter_(presenter), palette_(kVgaPalette) {}

void GraphicsSurface::resetState() {
  fb_.fill(kBackgroundIndex);
  labels_.clear();
  palette_ = kVgaPalette;
  vx1_ = 0;
  vy1_ = 0;
  vx2_ = Framebuffer::kWidth - 1;
  vy2_ = Framebuffer::kHeight - 1;
  clip_ = true;
  cx_ = 0;
  cy_ = 0;
  colour_ = kDefaultDrawColour;
}

void GraphicsSurface::InitGraph(int& graphDriver, int& graphMode, std::string_view /*driverPath*/) {
  // The driver path only told BGI where its driver files were; the surface
  // has its one driver built in.
  if (graphDriver == kDetectDriver) {
    graphDriver = kVgaDriver;
    graphMode = kVgaHighMode;
  }
  if (graphDriver != kVgaDriver) {
    result_ = graph_result::kInvalidDriver;
    graphDriver = result_;
    return;
  }
  if (graphMode != kVgaHighMode) {
    result_ = graph_result::kInvalidMode;
    graphDriver = result_;
    return;
  }
  const int code = presenter_ != nullptr ? presenter_->open() : graph_result::kOk;
  if (code != graph_result::kOk) {
    result_ = code;
    graphDriver = code;
    active_ = false;
    return;
  }
  initialised_ = true;
  mode_ = graphMode;
  resetState();
  active_ = true;
  result_ = graph_result::kOk;
}

int GraphicsSurface::GraphResult() {
  const int code = result_;
  result_ = graph_result::kOk;
  return code;
}

void GraphicsSurface::SetGraphMode(int mode) {
  if (!initialised_) {
    result_ = graph_result::kNoInitGraph;
    return;
  }
  if (mode != kVgaHighMode) {
    result_ = graph_result::kInvalidMode;
    return;
  }
  mode_ = mode;
  resetState();
  active_ = true;
}

int GraphicsSurface::GetGraphMode() const { return mode_; }

void GraphicsSurface::RestoreCrtMode() {
  if (presenter_ != nullptr) presenter_->hide();
  active_ = false;
}

void GraphicsSurface::SetBkColor(int colour) {
  // The background is palette entry 0, so every pixel of value 0 takes the
  // new colour at once, the pixel values stay as they are.
  palette_[kBackgroundIndex] = kVgaPalette[colourIndex(colour)];
}

void GraphicsSurface::SetViewPort(int x1, int y1, int x2, int y2, bool clip) {
  if (x1 < 0 || y1 < 0 || x2 >= Framebuffer::kWidth || y2 >= Framebuffer::kHeight || x1 > x2 || y1 > y2) {
    result_ = graph_result::kError;
    return;
  }
  vx1_ = x1;
  vy1_ = y1;
  vx2_ = x2;
  vy2_ = y2;
  clip_ = clip;
  cx_ = 0;
  cy_ = 0;
}

void GraphicsSurface::ClearViewPort() {
  for (int y = vy1_; y <= vy2_; ++y) {
    for (int x = vx1_; x <= vx2_; ++x) fb_.set(x, y, kBackgroundIndex);
  }
  std::erase_if(labels_,
                [this](const TextLabel& l) { return l.x >= vx1_ && l.x <= vx2_ && l.y >= vy1_ && l.y <= vy2_; });
  cx_ = 0;
  cy_ = 0;
}

void GraphicsSurface::plot(int x, int y, std::uint8_t colour) {
  // 64-bit so that far-off coordinates cannot overflow into the screen.
  const long long sx = static_cast<long long>(vx1_) + x;
  const long long sy = static_cast<long long>(vy1_) + y;
  if (clip_ && (sx < vx1_ || sx > vx2_ || sy < vy1_ || sy > vy2_)) return;
  if (!onScreen(sx, sy)) return;
  fb_.set(static_cast<int>(sx), static_cast<int>(sy), colour);
}

void GraphicsSurface::PutPixel(int x, int y, int colour) { plot(x, y, colourIndex(colour)); }

void GraphicsSurface::Line(int x1, int y1, int x2, int y2) {
  // Midpoint rule along the longer axis: step i of n has the minor offset
  // round(i * dMinor / n), ties away from the start, which is what an
  // integer Bresenham loop yields. Computed per step so that only the steps
  // that can fall inside the screen are visited, however far the end
  // points lie outside.
  const long long dx = static_cast<long long>(x2) - x1;
  const long long dy = static_cast<long long>(y2) - y1;
  const bool xMajor = std::llabs(dx) >= std::llabs(dy);
  const long long n = xMajor ? std::llabs(dx) : std::llabs(dy);
  const long long dMinor = xMajor ? std::llabs(dy) : std::llabs(dx);
  const int majorStep = (xMajor ? dx : dy) < 0 ? -1 : 1;
  const int minorStep = (xMajor ? dy : dx) < 0 ? -1 : 1;
  const long long majorStart = xMajor ? x1 : y1;
  const long long minorStart = xMajor ? y1 : x1;
  const long long origin = xMajor ? vx1_ : vy1_;
  const long long limit = xMajor ? Framebuffer::kWidth : Framebuffer::kHeight;

  // Only the steps whose major coordinate lies on the screen; the minor
  // coordinate stays between the end points, so it fits an int.
  long long first = 0;
  long long last = n;
  const long long lo = -origin - majorStart;             // major offset of screen edge 0
  const long long hi = limit - 1 - origin - majorStart;  // of the far edge
  if (majorStep > 0) {
    first = std::max(first, lo);
    last = std::min(last, hi);
  } else {
    first = std::max(first, -hi);
    last = std::min(last, -lo);
  }
  for (long long i = first; i <= last; ++i) {
    const long long minorOffset =
        n == 0 ? 0 : static_cast<long long>((2 * static_cast<Wide>(i) * dMinor + n) / (2 * static_cast<Wide>(n)));
    const long long major = majorStart + majorStep * i;
    const long long minor = minorStart + minorStep * minorOffset;
    const long long px = xMajor ? major : minor;
    const long long py = xMajor ? minor : major;
    plot(static_cast<int>(px), static_cast<int>(py), colour_);
  }
}

void GraphicsSurface::Rectangle(int x1, int y1, int x2, int y2) {
  Line(x1, y1, x2, y1);
  Line(x2, y1, x2, y2);
  Line(x2, y2, x1, y2);
  Line(x1, y2, x1, y1);
}

void GraphicsSurface::MoveTo(int x, int y) {
  cx_ = x;
  cy_ = y;
}

void GraphicsSurface::OutText(std::string_view text) {
  // Like BGI's bitmap font, a character that does not fit wholly inside the
  // viewport is left out when clipping is on; without clipping it is cut at
  // the screen edge pixel by pixel.
  const long long top = static_cast<long long>(vy1_) + cy_;
  const bool rowFits = top >= vy1_ && top + kGlyphSize - 1 <= vy2_;
  std::size_t firstDrawn = text.size();
  std::size_t lastDrawn = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const long long left = static_cast<long long>(vx1_) + cx_ + static_cast<long long>(i) * kGlyphSize;
    if (clip_ && !(rowFits && left >= vx1_ && left + kGlyphSize - 1 <= vx2_)) continue;
    const auto& rows = glyph(static_cast<unsigned char>(text[i]));
    bool anyOnScreen = false;
    for (int r = 0; r < kGlyphSize; ++r) {
      for (int c = 0; c < kGlyphSize; ++c) {
        if (!onScreen(left + c, top + r)) continue;
        anyOnScreen = true;
        if ((rows[static_cast<std::size_t>(r)] & (0x80u >> c)) != 0) {
          fb_.set(static_cast<int>(left + c), static_cast<int>(top + r), colour_);
        }
      }
    }
    if (!anyOnScreen) continue;
    firstDrawn = std::min(firstDrawn, i);
    lastDrawn = i;
  }
  if (firstDrawn < text.size()) {
    labels_.push_back(TextLabel{static_cast<int>(vx1_ + cx_ + static_cast<long long>(firstDrawn) * kGlyphSize),
                                static_cast<int>(top), std::string(text.substr(firstDrawn, lastDrawn - firstDrawn + 1)),
                                colour_});
  }
  cx_ += static_cast<int>(text.size()) * kGlyphSize;
}

bool GraphicsSurface::active() const { return active_; }
const Framebuffer& GraphicsSurface::framebuffer() const { return fb_; }
const std::array<Rgb, 16>& GraphicsSurface::palette() const { return palette_; }
const std::vector<TextLabel>& GraphicsSurface::labels() const { return labels_; }
int GraphicsSurface::currentX() const { return cx_; }
int GraphicsSurface::currentY() const { return cy_; }

void GraphicsSurface::present(bool force) {
  if (active_ && presenter_ != nullptr) presenter_->show(fb_, palette_, labels_, force);
}

}  // namespace ofdm
