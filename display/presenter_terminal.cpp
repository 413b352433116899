// The terminal presenter: the framebuffer drawn as Unicode braille in the
// 80 by 25 cells, the texts of OutText in their cells, shown through the
// terminal's overlay. It writes no escape codes itself; the terminal does.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "display/presenters.h"
#include "display/terminal.h"

namespace ofdm {
namespace {

constexpr int kCellWidth = Framebuffer::kWidth / TextScreen::kColumns;  // 8 pixels
constexpr int kDotColumns = 2;                                          // braille dots per cell, across
constexpr int kDotRows = 4;                                             // braille dots per cell, down
constexpr int kDotWidth = kCellWidth / kDotColumns;                     // 4 pixels
constexpr char32_t kBrailleBlank = U'\u2800';
constexpr int kGlyphSize = 8;  // pixels, width and height of a drawn character
// Frame interval of the rendering when not forced (a plot may ask for a
// frame every few milliseconds; the terminal does not need more than this).
constexpr std::chrono::milliseconds kFrameInterval{50};

// Rows are 480 / 25 = 19.2 pixels high, so the row of a pixel and its dot
// row are computed in whole numbers from y * 25 / 480 and y * 100 / 480.
int cellRow(int y) { return y * TextScreen::kRows / Framebuffer::kHeight; }
int dotRow(int y) { return (y * TextScreen::kRows * kDotRows / Framebuffer::kHeight) % kDotRows; }

// Braille numbers its dots 1-2-3 down the left column, 4-5-6 down the right
// and 7, 8 in the bottom row; dot k is bit k - 1 of the code point offset.
constexpr std::uint8_t kDotBit[kDotRows][kDotColumns] = {
    {0x01, 0x08},
    {0x02, 0x10},
    {0x04, 0x20},
    {0x40, 0x80},
};

long long floorDiv(long long a, long long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

Colour nearestColour(const Rgb& c) {
  const auto& vga = defaultPalette();
  int best = 0;
  long bestDistance = std::numeric_limits<long>::max();
  for (int i = 0; i < static_cast<int>(vga.size()); ++i) {
    const long dr = long{c.r} - vga[static_cast<std::size_t>(i)].r;
    const long dg = long{c.g} - vga[static_cast<std::size_t>(i)].g;
    const long db = long{c.b} - vga[static_cast<std::size_t>(i)].b;
    const long distance = dr * dr + dg * dg + db * db;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  return static_cast<Colour>(best);
}

class TerminalPresenter : public Presenter {
 public:
  explicit TerminalPresenter(Terminal& terminal) : terminal_(terminal) {}
  ~TerminalPresenter() override { terminal_.setOverlay(nullptr); }

  int open() override { return 0; }

  void show(const Framebuffer& fb, const std::array<Rgb, 16>& palette, const std::vector<TextLabel>& labels,
            bool force) override {
    const auto now = std::chrono::steady_clock::now();
    if (!force && shown_ && now - lastFrame_ < kFrameInterval) return;
    // Only changed cells are copied, so the screen's version moves exactly
    // when there is something new and the terminal can skip the rest.
    const TextScreen frame = renderToCells(fb, palette, labels);
    for (int row = 1; row <= TextScreen::kRows; ++row) {
      for (int column = 1; column <= TextScreen::kColumns; ++column) {
        const Cell& cell = frame.cell(column, row);
        if (std::as_const(screen_).cell(column, row) != cell) screen_.cell(column, row) = cell;
      }
    }
    if (!shown_) terminal_.setOverlay(&screen_);
    terminal_.flush(screen_);
    shown_ = true;
    lastFrame_ = now;
  }

  void hide() override {
    terminal_.setOverlay(nullptr);
    shown_ = false;
  }

 private:
  Terminal& terminal_;
  TextScreen screen_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point lastFrame_{};
};

}  // namespace

TextScreen renderToCells(const Framebuffer& fb, const std::array<Rgb, 16>& palette,
                         const std::vector<TextLabel>& labels) {
  constexpr int kW = Framebuffer::kWidth;
  constexpr int kH = Framebuffer::kHeight;

  // The glyph pixels of the labels are left out of the braille: the text
  // itself takes their place, and a glyph that straddles two cell rows would
  // otherwise leave dots in the row below.
  std::vector<std::uint8_t> isText(static_cast<std::size_t>(kW) * kH, 0);
  for (const TextLabel& label : labels) {
    const long long right = static_cast<long long>(label.x) + static_cast<long long>(label.text.size()) * kGlyphSize;
    const int x0 = std::max(label.x, 0);
    const int x1 = static_cast<int>(std::min<long long>(right, kW));
    const int y0 = std::max(label.y, 0);
    const int y1 = static_cast<int>(std::min<long long>(static_cast<long long>(label.y) + kGlyphSize, kH));
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) isText[static_cast<std::size_t>(y * kW + x)] = 1;
    }
  }

  struct CellInk {
    std::uint8_t dots = 0;
    std::array<std::uint16_t, 16> count{};  // pixels of each colour index
  };
  std::vector<CellInk> ink(static_cast<std::size_t>(TextScreen::kColumns) * TextScreen::kRows);
  for (int y = 0; y < kH; ++y) {
    const int row = cellRow(y);
    const int dr = dotRow(y);
    for (int x = 0; x < kW; ++x) {
      const std::uint8_t v = fb.at(x, y);
      if (v == 0 || isText[static_cast<std::size_t>(y * kW + x)] != 0) continue;
      CellInk& cell = ink[static_cast<std::size_t>(row * TextScreen::kColumns + x / kCellWidth)];
      cell.dots = static_cast<std::uint8_t>(cell.dots | kDotBit[dr][(x % kCellWidth) / kDotWidth]);
      ++cell.count[v & 0x0F];
    }
  }

  const Colour background = nearestColour(palette[0]);
  TextScreen screen;
  for (int row = 0; row < TextScreen::kRows; ++row) {
    for (int column = 0; column < TextScreen::kColumns; ++column) {
      const CellInk& cell = ink[static_cast<std::size_t>(row * TextScreen::kColumns + column)];
      Cell out{U' ', Colour::White, background};
      if (cell.dots != 0) {
        // Most frequent colour; ties go to the lower index.
        const auto most = std::max_element(cell.count.begin() + 1, cell.count.end());
        out.ch = kBrailleBlank + cell.dots;
        out.fg = nearestColour(palette[static_cast<std::size_t>(most - cell.count.begin())]);
      }
      screen.cell(column + 1, row + 1) = out;
    }
  }

  for (const TextLabel& label : labels) {
    // Labels partly off the screen keep their place: floor, not truncation.
    const long long cellY = floorDiv(static_cast<long long>(label.y) * TextScreen::kRows, kH);
    if (cellY < 0 || cellY >= TextScreen::kRows) continue;
    const long long firstColumn = floorDiv(label.x, kCellWidth);
    const Colour fg = nearestColour(palette[label.colour & 0x0F]);
    for (std::size_t i = 0; i < label.text.size(); ++i) {
      const long long column = firstColumn + static_cast<long long>(i);
      if (column < 0 || column >= TextScreen::kColumns) continue;
      const auto ch = static_cast<unsigned char>(label.text[i]);
      screen.cell(static_cast<int>(column) + 1, static_cast<int>(cellY) + 1) = Cell{char32_t{ch}, fg, background};
    }
  }
  return screen;
}

std::unique_ptr<Presenter> makeTerminalPresenter(Terminal& terminal) {
  return std::make_unique<TerminalPresenter>(terminal);
}

std::unique_ptr<Presenter> makeBestPresenter(Keyboard& keyboard, Terminal& terminal) {
  if (auto window = makeWindowPresenter(keyboard, makeTerminalPresenter(terminal))) return window;
  return makeTerminalPresenter(terminal);
}

}  // namespace ofdm
