// The terminal presenter: the framebuffer as pixels (sixel, kitty) where
// the terminal says it can show them, else drawn in the terminal's cells
// (braille dots, or ASCII outside a UTF-8 locale) with the texts of OutText
// in their cells. It composes bytes; the terminal writes them.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "display/presenters.h"
#include "display/terminal.h"
#include "display/terminal_graphics.h"

namespace ofdm {
namespace {

constexpr int kDotColumns = 2;  // braille dots per cell, across
constexpr int kDotRows = 4;     // braille dots per cell, down
constexpr char32_t kBrailleBlank = U'\u2800';
constexpr int kGlyphSize = 8;  // pixels, width and height of a drawn character
// Frame intervals when not forced (a plot may ask for a frame every few
// milliseconds): cells are cheap, an image costs tens of kilobytes.
constexpr std::chrono::milliseconds kCellFrameInterval{50};
constexpr std::chrono::milliseconds kImageFrameInterval{200};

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

// An ASCII character of about the shape of a cell's braille dots.
char32_t asciiShape(std::uint8_t dots) {
  int count = 0;
  unsigned rowsUsed = 0;  // bit r: dot row r holds a dot
  unsigned columnsUsed = 0;
  for (int r = 0; r < kDotRows; ++r) {
    for (int c = 0; c < kDotColumns; ++c) {
      if ((dots & kDotBit[r][c]) == 0) continue;
      ++count;
      rowsUsed |= 1U << r;
      columnsUsed |= 1U << c;
    }
  }
  const auto top = [&](int c) { return (dots & (kDotBit[0][c] | kDotBit[1][c])) != 0; };
  const auto bottom = [&](int c) { return (dots & (kDotBit[2][c] | kDotBit[3][c])) != 0; };
  if (count == 1) return U'.';
  if ((rowsUsed & (rowsUsed - 1)) == 0) return rowsUsed == 8 ? U'_' : U'-';  // one dot row: a level line
  if (columnsUsed != 3) return U'|';                                         // one dot column
  if (top(0) && bottom(1) && !top(1) && !bottom(0)) return U'\\';
  if (top(1) && bottom(0) && !top(0) && !bottom(1)) return U'/';
  return count <= 4 ? U'+' : U'#';
}

bool labelsEqual(const std::vector<TextLabel>& a, const std::vector<TextLabel>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const TextLabel& l, const TextLabel& r) {
    return l.x == r.x && l.y == r.y && l.colour == r.colour && l.text == r.text;
  });
}

bool framesEqual(const Framebuffer& a, const Framebuffer& b) {
  return std::memcmp(a.data(), b.data(), static_cast<std::size_t>(Framebuffer::kWidth) * Framebuffer::kHeight) == 0;
}

constexpr std::string_view kClearAndHome = "\x1b[?25l\x1b[0m\x1b[H\x1b[2J";
constexpr std::string_view kHome = "\x1b[?25l\x1b[H";

class TerminalPresenter : public Presenter {
 public:
  TerminalPresenter(Terminal& terminal, TerminalGraphicsMode mode) : terminal_(terminal), mode_(mode) {}
  ~TerminalPresenter() override { TerminalPresenter::hide(); }  // qualified: no virtual call while destroyed

  int open() override {
    if (!detected_) detect();
    return 0;
  }

  void show(const Framebuffer& fb, const std::array<Rgb, 16>& palette, const std::vector<TextLabel>& labels,
            bool force) override {
    if (!detected_) detect();
    const auto now = std::chrono::steady_clock::now();
    const bool image =
        terminal_.outputIsTty() && (mode_ == TerminalGraphicsMode::Sixel || mode_ == TerminalGraphicsMode::Kitty);
    const auto interval = image ? kImageFrameInterval : kCellFrameInterval;
    if (!force && shown_ && now - lastFrame_ < interval) return;
    const Terminal::Size size = terminal_.size();
    // The refresh hook asks for a frame before every wait: the same picture
    // is not sent again.
    if (shown_ && framesEqual(fb, lastFb_) && palette == lastPalette_ && labelsEqual(labels, lastLabels_) &&
        size.columns == lastSize_.columns && size.rows == lastSize_.rows) {
      return;
    }
    const bool first = !shown_;
    if (first) {
      terminal_.beginGraphic(mode_ == TerminalGraphicsMode::Kitty ? kKittyCleanup : std::string_view(),
                             [this] { draw(terminal_.size(), true); });
    }
    shown_ = true;
    lastFrame_ = now;
    lastFb_ = fb;
    lastPalette_ = palette;
    lastLabels_ = labels;
    draw(size, first);
  }

  // The last picture shown at `size`; `whole`: on a cleared terminal, as
  // after a resize or after the shell had the terminal.
  void draw(const Terminal::Size& size, bool whole) {
    const bool resized = size.columns != lastSize_.columns || size.rows != lastSize_.rows;
    lastSize_ = size;
    if (!terminal_.outputIsTty()) {
      terminal_.logGraphic(renderToCells(lastFb_, lastPalette_, lastLabels_));
      return;
    }
    if (mode_ == TerminalGraphicsMode::Sixel || mode_ == TerminalGraphicsMode::Kitty) {
      const ImageSize shownSize = imageSizeFor(size.columns, size.rows, cellWidth(size), cellHeight(size));
      const std::vector<std::uint8_t> pixels = scaleFramebuffer(lastFb_, shownSize);
      std::string bytes(whole || resized ? kClearAndHome : kHome);
      bytes += mode_ == TerminalGraphicsMode::Sixel ? encodeSixel(pixels, shownSize, lastPalette_)
                                                    : encodeKitty(pixels, shownSize, lastPalette_);
      terminal_.drawGraphic(bytes);
      return;
    }
    CellGrid grid =
        renderToGrid(lastFb_, lastPalette_, lastLabels_, std::max(size.columns, 1), std::max(size.rows, 1), glyphs_);
    terminal_.drawGraphic(composeGridFrame(whole ? nullptr : &lastGrid_, grid));
    lastGrid_ = std::move(grid);
  }

  void hide() override {
    if (!shown_) return;
    terminal_.endGraphic();
    shown_ = false;
    lastGrid_ = CellGrid{};
    lastSize_ = Terminal::Size{0, 0, 0, 0};
  }

 private:
  // Asks the terminal once, at the first display (by then the terminal is
  // in raw mode and the operator sees a question, not a pause at start).
  void detect() {
    detected_ = true;
    glyphs_ = localeIsUtf8() ? CellGlyphs::Braille : CellGlyphs::Ascii;
    if (mode_ == TerminalGraphicsMode::Cells) return;
    const TerminalAbilities a =
        readAbilities(terminal_.query(kGraphicsQuery, isPrimaryDeviceAttributes, kGraphicsQueryTimeoutMs));
    abilities_ = a;
    if (mode_ != TerminalGraphicsMode::Detect) return;  // forced
    mode_ = a.kitty ? TerminalGraphicsMode::Kitty : a.sixel ? TerminalGraphicsMode::Sixel : TerminalGraphicsMode::Cells;
  }

  // Pixels of a cell: as reported, else the text area by the cells, else
  // what the kernel knows of the window; 0 when nothing is known.
  int cellWidth(const Terminal::Size& size) const {
    if (abilities_.cellWidth > 0) return abilities_.cellWidth;
    if (abilities_.areaWidth > 0 && size.columns > 0) return abilities_.areaWidth / size.columns;
    return size.pixelWidth > 0 && size.columns > 0 ? size.pixelWidth / size.columns : 0;
  }
  int cellHeight(const Terminal::Size& size) const {
    if (abilities_.cellHeight > 0) return abilities_.cellHeight;
    if (abilities_.areaHeight > 0 && size.rows > 0) return abilities_.areaHeight / size.rows;
    return size.pixelHeight > 0 && size.rows > 0 ? size.pixelHeight / size.rows : 0;
  }

  Terminal& terminal_;
  TerminalGraphicsMode mode_;
  bool detected_ = false;
  TerminalAbilities abilities_;
  CellGlyphs glyphs_ = CellGlyphs::Braille;
  bool shown_ = false;
  std::chrono::steady_clock::time_point lastFrame_{};
  Framebuffer lastFb_;
  std::array<Rgb, 16> lastPalette_{};
  std::vector<TextLabel> lastLabels_;
  Terminal::Size lastSize_{0, 0, 0, 0};
  CellGrid lastGrid_;
};

}  // namespace

CellGrid renderToGrid(const Framebuffer& fb, const std::array<Rgb, 16>& palette, const std::vector<TextLabel>& labels,
                      int columns, int rows, CellGlyphs glyphs) {
  constexpr int kW = Framebuffer::kWidth;
  constexpr int kH = Framebuffer::kHeight;
  columns = std::max(columns, 1);
  rows = std::max(rows, 1);

  // The glyph pixels of the labels are left out of the dots: the text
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

  // A cell is kW / columns by kH / rows pixels, in general not whole
  // numbers (80 by 25 cells: 8 by 19.2), so the cell and dot of a pixel come
  // from whole-number products: x * columns / kW, x * 2 columns / kW.
  std::vector<int> cellOfX(kW), dotOfX(kW);
  for (int x = 0; x < kW; ++x) {
    cellOfX[static_cast<std::size_t>(x)] = x * columns / kW;
    dotOfX[static_cast<std::size_t>(x)] = (x * columns * kDotColumns / kW) % kDotColumns;
  }

  struct CellInk {
    std::uint8_t dots = 0;
    std::array<std::uint32_t, 16> count{};  // pixels of each colour index
  };
  std::vector<CellInk> ink(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows));
  for (int y = 0; y < kH; ++y) {
    const int row = static_cast<int>(static_cast<long long>(y) * rows / kH);
    const int dr = static_cast<int>((static_cast<long long>(y) * rows * kDotRows / kH) % kDotRows);
    for (int x = 0; x < kW; ++x) {
      const std::uint8_t v = fb.at(x, y);
      if (v == 0 || isText[static_cast<std::size_t>(y * kW + x)] != 0) continue;
      CellInk& cell =
          ink[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) + cellOfX[static_cast<std::size_t>(x)]];
      cell.dots = static_cast<std::uint8_t>(cell.dots | kDotBit[dr][dotOfX[static_cast<std::size_t>(x)]]);
      ++cell.count[v & 0x0F];
    }
  }

  const Colour background = nearestColour(palette[0]);
  CellGrid grid(columns, rows, Cell{U' ', Colour::White, background});
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      const CellInk& cell =
          ink[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(column)];
      if (cell.dots == 0) continue;
      Cell& out = grid.at(column + 1, row + 1);
      // Most frequent colour; ties go to the lower index.
      const auto most = std::max_element(cell.count.begin() + 1, cell.count.end());
      out.ch = glyphs == CellGlyphs::Braille ? kBrailleBlank + cell.dots : asciiShape(cell.dots);
      out.fg = nearestColour(palette[static_cast<std::size_t>(most - cell.count.begin())]);
    }
  }

  for (const TextLabel& label : labels) {
    // A label goes to the row that holds the middle of its glyphs, so two
    // lines 10 pixels apart (less than a row) still land on two rows.
    // Labels partly off the screen keep their place: floor, not truncation.
    const long long cellY = floorDiv((static_cast<long long>(label.y) + kGlyphSize / 2) * rows, kH);
    if (cellY < 0 || cellY >= rows) continue;
    const long long firstColumn = floorDiv(static_cast<long long>(label.x) * columns, kW);
    const Colour fg = nearestColour(palette[label.colour & 0x0F]);
    for (std::size_t i = 0; i < label.text.size(); ++i) {
      const long long column = firstColumn + static_cast<long long>(i);
      if (column < 0 || column >= columns) continue;
      const auto ch = static_cast<unsigned char>(label.text[i]);
      grid.at(static_cast<int>(column) + 1, static_cast<int>(cellY) + 1) = Cell{char32_t{ch}, fg, background};
    }
  }
  return grid;
}

TextScreen renderToCells(const Framebuffer& fb, const std::array<Rgb, 16>& palette,
                         const std::vector<TextLabel>& labels) {
  const CellGrid grid = renderToGrid(fb, palette, labels, TextScreen::kColumns, TextScreen::kRows, CellGlyphs::Braille);
  TextScreen screen;
  for (int row = 1; row <= TextScreen::kRows; ++row) {
    for (int column = 1; column <= TextScreen::kColumns; ++column) screen.cell(column, row) = grid.at(column, row);
  }
  return screen;
}

std::unique_ptr<Presenter> makeTerminalPresenter(Terminal& terminal, TerminalGraphicsMode mode) {
  return std::make_unique<TerminalPresenter>(terminal, mode);
}

bool localeIsUtf8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string v(value);
    for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return v.find("utf-8") != std::string::npos || v.find("utf8") != std::string::npos;
  }
  return false;
}

std::unique_ptr<Presenter> makeBestPresenter(Keyboard& keyboard, Terminal& terminal) {
  const char* forced = std::getenv("OFDM_PRESENTER");
  const std::string_view choice = forced != nullptr ? forced : "";
  if (choice == "sixel") return makeTerminalPresenter(terminal, TerminalGraphicsMode::Sixel);
  if (choice == "kitty") return makeTerminalPresenter(terminal, TerminalGraphicsMode::Kitty);
  if (choice == "braille") return makeTerminalPresenter(terminal, TerminalGraphicsMode::Cells);
  if (auto window = makeWindowPresenter(keyboard, makeTerminalPresenter(terminal), &terminal)) return window;
  return makeTerminalPresenter(terminal);
}

}  // namespace ofdm
