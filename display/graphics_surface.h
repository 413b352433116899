// The 640 by 480, 16-colour graphics surface with the drawing operations the
// plots use, under their BGI names: viewport clipping, the current position,
// the background colour as palette entry 0 and the built-in 8 by 8 font.
// Drawing only touches the framebuffer; a presenter shows it.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ofdm {

struct Rgb {
  std::uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

// Default RGB of the 16 palette entries (VGA shades).
const std::array<Rgb, 16>& defaultPalette();

class Framebuffer {
 public:
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 480;
  std::uint8_t at(int x, int y) const { return pixels_[static_cast<std::size_t>(y * kWidth + x)]; }
  void set(int x, int y, std::uint8_t colour) { pixels_[static_cast<std::size_t>(y * kWidth + x)] = colour; }
  void fill(std::uint8_t colour) { pixels_.fill(colour); }
  const std::uint8_t* data() const { return pixels_.data(); }

 private:
  std::array<std::uint8_t, kWidth * kHeight> pixels_{};
};

// A text written by OutText, kept so that a terminal presenter can put it in
// its cells. Screen coordinates of the top-left corner.
struct TextLabel {
  int x, y;
  std::string text;
  std::uint8_t colour = 15;  // palette index the text was drawn in
};

// Result codes of GraphResult, as BGI numbers them.
namespace graph_result {
inline constexpr int kOk = 0;
inline constexpr int kNoInitGraph = -1;    // SetGraphMode before InitGraph
inline constexpr int kInvalidDriver = -4;  // only VGA (9) and detect (0)
inline constexpr int kInvalidMode = -10;   // only VGA high (2), 640 by 480
inline constexpr int kError = -11;         // e.g. a viewport off the screen
}  // namespace graph_result

// BGI numbers of the one driver and mode the surface provides.
inline constexpr int kDetectDriver = 0;
inline constexpr int kVgaDriver = 9;
inline constexpr int kVgaHighMode = 2;  // 640 by 480, 16 colours

// The graphics surface could not be initialised. main reports nothing more
// (the display has written "init error <code>"), restores the terminal and
// exits with code 1, skipping the closing steps of the stage sequence.
class GraphicsInitError : public std::runtime_error {
 public:
  explicit GraphicsInitError(int code) : std::runtime_error("init error " + std::to_string(code)), code_(code) {}
  int code() const { return code_; }  // the graphics result code

 private:
  int code_;
};

// Shows the surface somewhere: a window, the terminal, nothing.
class Presenter {
 public:
  virtual ~Presenter() = default;
  // 0 when the presenter is ready, else a BGI-style error code (negative).
  virtual int open() = 0;
  // Show the current contents (called often; throttle inside).
  virtual void show(const Framebuffer& fb, const std::array<Rgb, 16>& palette, const std::vector<TextLabel>& labels,
                    bool force) = 0;
  // Leave graphics: the text console is in charge again.
  virtual void hide() = 0;
};

class GraphicsSurface {
 public:
  explicit GraphicsSurface(Presenter* presenter = nullptr);  // not owned

  void InitGraph(int& graphDriver, int& graphMode, std::string_view driverPath);
  int GraphResult();  // result of the last operation; reading it resets it to 0
  void SetGraphMode(int mode);
  int GetGraphMode() const;
  void RestoreCrtMode();
  void SetBkColor(int colour);
  void SetViewPort(int x1, int y1, int x2, int y2, bool clip);
  void ClearViewPort();
  void Rectangle(int x1, int y1, int x2, int y2);
  void MoveTo(int x, int y);
  void OutText(std::string_view text);
  void PutPixel(int x, int y, int colour);
  void Line(int x1, int y1, int x2, int y2);

  bool active() const;  // between InitGraph/SetGraphMode and RestoreCrtMode
  const Framebuffer& framebuffer() const;
  const std::array<Rgb, 16>& palette() const;
  const std::vector<TextLabel>& labels() const;
  int currentX() const;  // current position, viewport-relative
  int currentY() const;

  // Hands the current contents to the presenter (throttled unless force).
  void present(bool force = false);

 private:
  void resetState();
  void plot(int x, int y, std::uint8_t colour);  // viewport-relative, clipped
  Presenter* presenter_;
  Framebuffer fb_;
  std::array<Rgb, 16> palette_;
  std::vector<TextLabel> labels_;
  int mode_ = 2;
  int result_ = 0;
  bool active_ = false;
  bool initialised_ = false;
  int vx1_ = 0, vy1_ = 0, vx2_ = Framebuffer::kWidth - 1, vy2_ = Framebuffer::kHeight - 1;
  bool clip_ = true;
  int cx_ = 0, cy_ = 0;
  std::uint8_t colour_ = 15;
};

// 8 by 8 glyph of a printable ASCII character (32..126); others give a blank.
// Row 0 is the top; bit 7 of each byte is the leftmost pixel.
const std::array<std::uint8_t, 8>& glyph(unsigned char ch);

// Writes the framebuffer as an 8-bit RGB PNG through the palette.
// Throws RuntimeError on a failed write.
void writePng(const Framebuffer& fb, const std::array<Rgb, 16>& palette, const std::string& path);

}  // namespace ofdm
