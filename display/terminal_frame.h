// What the terminal is sent, composed as strings: the ANSI frame of the
// changed cells, the way out in default colours, the line of a terminal too
// small, the cell grids of graphic screens, and plain text for pipes. Pure:
// nothing here writes.
#pragma once

#include <string>
#include <vector>

#include "display/text_screen.h"

namespace ofdm {

// SGR parameters of a palette colour (0..15, Default) as foreground
// (30-37, 90-97, 39) or background (40-47, 100-107, 49).
int ansiForeground(Colour c);
int ansiBackground(Colour c);

// The last row of `s` up to `rows` that holds a visible character; 0: none.
int lastNonEmptyRow(const TextScreen& s, int rows);

// One frame as escape codes: every cell of `next` inside columns x rows
// that differs from `prev` (all of them, after clearing the terminal, when
// prev is null), then the cursor at next's cursor (clipped) and shown. The
// cursor is hidden while the cells are drawn. Empty when nothing changed.
std::string composeFrame(const TextScreen* prev, const TextScreen& next, int columns, int rows);

// The way out of a drawn screen: every row inside columns x rows written
// again with the same characters in the terminal's default colours (so the
// shell that follows does not inherit the blue cells), the cursor shown and
// placed at the start of the row below the last non-empty one.
std::string composeExitFrame(const TextScreen& screen, int columns, int rows);

// The whole frame of a terminal smaller than 80 by 25: one line saying what
// the analyser needs and what the terminal has, cut to its width.
std::string composeTooSmallFrame(int columns, int rows);

// Cells of a graphic screen drawn as characters, as large as the terminal.
struct CellGrid {
  CellGrid() = default;
  CellGrid(int columns, int rows, Cell fill = Cell{});
  int columns = 0;
  int rows = 0;
  std::vector<Cell> cells;  // row by row from the top
  Cell& at(int column, int row) {
    return cells[static_cast<std::size_t>((row - 1) * columns + column - 1)];
  }  // 1-based
  const Cell& at(int column, int row) const {
    return cells[static_cast<std::size_t>((row - 1) * columns + column - 1)];
  }
  bool operator==(const CellGrid&) const = default;
};

// A graphic screen in cells: the cells of `next` that differ from `prev`
// (all, after clearing the terminal, when prev is null or of another size).
// The cursor stays hidden: a graphic screen has none. Empty when nothing
// changed.
std::string composeGridFrame(const CellGrid* prev, const CellGrid& next);

// A whole terminal of `columns` holding one line of text in the default
// colours at the top, cut to the width, the cursor hidden.
std::string composeNoticeFrame(const std::string& text, int columns);

// Plain output for a standard output that is no terminal: each call gives
// the rows that are new or changed since the previous call, as text lines
// with trailing blanks removed. A cleared screen starts over; rows scrolled
// out keep their place in the log. Blank rows are not written.
class PlainDumper {
 public:
  std::string dump(const TextScreen& screen);

 private:
  std::vector<std::string> shown_ = std::vector<std::string>(TextScreen::kRows);
  unsigned long long clearCount_ = 0;
  unsigned long long scrollCount_ = 0;
};

}  // namespace ofdm
