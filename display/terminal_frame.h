// What the terminal is sent, composed as strings: the ANSI frame of the
// changed cells, the way out in default colours, the line of a terminal too
// small, the cell grids of graphic screens, and plain text for pipes. Pure:
// nothing here writes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "display/text_screen.h"

namespace ofdm {

// SGR parameters of a palette colour (0..15, Default) as foreground
// (30-37, 90-97, 39) or background (40-47, 100-107, 49).
int ansiForeground(Colour c);
int ansiBackground(Colour c);

// The fewest rows the screen is shown in: one row short of the screen, the
// size most terminal emulators open with (see firstShownRow).
inline constexpr int kMinimumTerminalRows = TextScreen::kRows - 1;

// The last row of `s` up to `rows` that holds a visible character; 0: none.
int lastNonEmptyRow(const TextScreen& s, int rows);

// The row of `s` shown in the terminal's top row when the terminal has
// `rows` rows. With room for the whole screen, row 1. One row short, the
// row left out is one that is blank now: row 1 (where no screen starts) while
// it is blank or when row 25 holds text too (the screen shown as scrolled by
// one), else row 25. Row 25 counts as holding text while the cursor stands
// in it, as a prompt's answer is typed there.
int firstShownRow(const TextScreen& s, int rows);

// One frame as escape codes: every cell of `next` inside columns x rows
// that differs from `prev` (all of them, after clearing the terminal, when
// prev is null), then the cursor at next's cursor (clipped) and shown. The
// cursor is hidden while the cells are drawn. Empty when nothing changed.
// The terminal's row 1 shows the screen's row `firstRow` (firstShownRow);
// `prev` must have been drawn from the same row.
std::string composeFrame(const TextScreen* prev, const TextScreen& next, int columns, int rows, int firstRow = 1);

// The way out of a drawn screen: every row inside columns x rows (from
// screen row `firstRow` on) written again with the same characters in the
// terminal's default colours (so the shell that follows does not inherit
// the blue cells), the cursor shown and placed at the start of the row
// below the last non-empty one.
std::string composeExitFrame(const TextScreen& screen, int columns, int rows, int firstRow = 1);

// The whole frame of a terminal smaller than 80 by 24: one line saying what
// the analyser needs and what the terminal has, cut to its width.
std::string composeTooSmallFrame(int columns, int rows);

// The request to a terminal of columns x rows cells smaller than 80 by 25
// to grow to at least that (xterm's window operation CSI 8 ; rows ; columns
// t; terminals without it ignore it). Empty when the terminal is large
// enough.
std::string composeGrowRequest(int columns, int rows);

// The line written below the last screen when a signal ends the program.
inline constexpr std::string_view kInterruptedLine = "Interrupted";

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
