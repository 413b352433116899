// Frame composition for the terminal: cells to escape codes, and the plain
// text log for pipes. Pure string building; the terminal writes the result.
#include "display/terminal_frame.h"

#include <algorithm>

namespace ofdm {

namespace {

constexpr int kAnsiForeground[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
constexpr int kAnsiDefaultForeground = 39;
constexpr int kAnsiDefaultBackground = 49;
constexpr int kAnsiBackgroundOffset = 10;

// Control characters (C0, DEL, C1) would act on the terminal: shown blank.
char32_t displayChar(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return U' ';
  return c;
}

void appendCursorTo(std::string& out, int row, int column) {
  out += "\x1b[";
  out += std::to_string(row);
  out += ';';
  out += std::to_string(column);
  out += 'H';
}

// Appends the cells that changed (unchanged(c, r) false), row by row: the
// cursor is placed only where the run of written cells breaks and the
// colours are set only where they change from the cell before.
template <class CellAt, class Unchanged>
void appendChangedCells(std::string& body, int rows, int columns, CellAt cellAt, Unchanged unchanged) {
  int atRow = -1;  // where the terminal's cursor stands after our output
  int atColumn = -1;
  int sgrFg = -1;  // colours last set in this frame (unknown at its start)
  int sgrBg = -1;
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= columns; ++c) {
      if (unchanged(c, r)) continue;
      const Cell& cell = cellAt(c, r);
      if (r != atRow || c != atColumn) appendCursorTo(body, r, c);
      const int fg = ansiForeground(cell.fg);
      const int bg = ansiBackground(cell.bg);
      if (fg != sgrFg || bg != sgrBg) {
        body += "\x1b[" + std::to_string(fg) + ';' + std::to_string(bg) + 'm';
        sgrFg = fg;
        sgrBg = bg;
      }
      appendUtf8(body, displayChar(cell.ch));
      atRow = r;
      // The last column leaves the cursor pending at the edge: its place is
      // set again before the next cell.
      atColumn = c + 1 <= columns ? c + 1 : -1;
    }
  }
}

}  // namespace

int lastNonEmptyRow(const TextScreen& s, int rows) {
  for (int r = rows; r >= 1; --r) {
    if (!s.rowTrimmed(r).empty()) return r;
  }
  return 0;
}

int ansiForeground(Colour c) {
  const int i = static_cast<int>(c);
  return i >= 0 && i < 16 ? kAnsiForeground[i] : kAnsiDefaultForeground;
}

int ansiBackground(Colour c) {
  const int i = static_cast<int>(c);
  return i >= 0 && i < 16 ? kAnsiForeground[i] + kAnsiBackgroundOffset : kAnsiDefaultBackground;
}

int firstShownRow(const TextScreen& s, int rows) {
  if (rows >= TextScreen::kRows) return 1;
  const bool firstBlank = s.rowTrimmed(1).empty();
  const bool lastInUse = !s.rowTrimmed(TextScreen::kRows).empty() || s.cursorRow() == TextScreen::kRows;
  return firstBlank || lastInUse ? 2 : 1;
}

std::string composeFrame(const TextScreen* prev, const TextScreen& next, int columns, int rows, int firstRow) {
  columns = std::clamp(columns, 0, TextScreen::kColumns);
  firstRow = std::clamp(firstRow, 1, TextScreen::kRows);
  rows = std::clamp(rows, 0, TextScreen::kRows - firstRow + 1);
  const int shift = firstRow - 1;  // screen row = terminal row + shift
  std::string body;
  if (prev == nullptr) body = "\x1b[39;49m\x1b[H\x1b[2J";
  appendChangedCells(
      body, rows, columns, [&](int c, int r) -> const Cell& { return next.cell(c, r + shift); },
      [&](int c, int r) { return prev != nullptr && prev->cell(c, r + shift) == next.cell(c, r + shift); });
  const bool cursorMoved =
      prev == nullptr || prev->cursorColumn() != next.cursorColumn() || prev->cursorRow() != next.cursorRow();
  if (body.empty() && !cursorMoved) return {};
  std::string out = "\x1b[?25l";
  out += body;
  if (rows > 0 && columns > 0) {
    appendCursorTo(out, std::clamp(next.cursorRow() - shift, 1, rows), std::min(next.cursorColumn(), columns));
  }
  out += "\x1b[?25h";
  return out;
}

std::string composeExitFrame(const TextScreen& screen, int columns, int rows, int firstRow) {
  columns = std::clamp(columns, 0, TextScreen::kColumns);
  firstRow = std::clamp(firstRow, 1, TextScreen::kRows);
  rows = std::clamp(rows, 0, TextScreen::kRows - firstRow + 1);
  const int shift = firstRow - 1;
  std::string out = "\x1b[0m";
  int lastRow = 0;  // last terminal row with a visible character
  for (int r = 1; r <= rows; ++r) {
    int last = 0;  // last column with a visible character
    for (int c = columns; c >= 1 && last == 0; --c) {
      if (displayChar(screen.cell(c, r + shift).ch) != U' ') last = c;
    }
    appendCursorTo(out, r, 1);
    for (int c = 1; c <= last; ++c) appendUtf8(out, displayChar(screen.cell(c, r + shift).ch));
    out += "\x1b[K";  // the rest of the row in the default colours
    if (last > 0) lastRow = r;
  }
  out += "\x1b[?25h";
  appendCursorTo(out, std::max(lastRow, 1), 1);
  // Below the last text, so the shell prompt does not overwrite it.
  if (lastRow > 0) out += "\r\n";
  return out;
}

std::string composeTooSmallFrame(int columns, int rows) {
  std::string text = "The analyser needs " + std::to_string(TextScreen::kColumns) + " by " +
                     std::to_string(kMinimumTerminalRows) + ", the terminal is " + std::to_string(columns) + " by " +
                     std::to_string(rows);
  if (columns >= 0 && static_cast<std::size_t>(columns) < text.size()) text.resize(static_cast<std::size_t>(columns));
  return "\x1b[?25l\x1b[0m\x1b[H\x1b[2J" + text + "\x1b[?25h";
}

std::string composeGrowRequest(int columns, int rows) {
  if (columns >= TextScreen::kColumns && rows >= TextScreen::kRows) return {};
  return "\x1b[8;" + std::to_string(std::max(rows, TextScreen::kRows)) + ';' +
         std::to_string(std::max(columns, TextScreen::kColumns)) + 't';
}

std::string PlainDumper::dump(const TextScreen& screen) {
  if (screen.clearCount() != clearCount_) {
    for (auto& row : shown_) row.clear();
    clearCount_ = screen.clearCount();
    scrollCount_ = screen.scrollCount();
  }
  const unsigned long long scrolled = screen.scrollCount() - scrollCount_;
  scrollCount_ = screen.scrollCount();
  if (scrolled > 0) {
    const auto shift = static_cast<std::size_t>(
        std::min<unsigned long long>(scrolled, static_cast<unsigned long long>(TextScreen::kRows)));
    std::rotate(shown_.begin(), shown_.begin() + static_cast<std::ptrdiff_t>(shift), shown_.end());
    for (std::size_t i = shown_.size() - shift; i < shown_.size(); ++i) shown_[i].clear();
  }
  std::string out;
  for (int r = 1; r <= TextScreen::kRows; ++r) {
    std::string text = screen.rowTrimmed(r);
    std::string& shown = shown_[static_cast<std::size_t>(r - 1)];
    if (text == shown) continue;
    shown = text;
    if (text.empty()) continue;
    out += text;
    out += '\n';
  }
  return out;
}

CellGrid::CellGrid(int columns_, int rows_, Cell fill)
    : columns(std::max(columns_, 0)),
      rows(std::max(rows_, 0)),
      cells(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), fill) {}

std::string composeGridFrame(const CellGrid* prev, const CellGrid& next) {
  const bool whole = prev == nullptr || prev->columns != next.columns || prev->rows != next.rows;
  std::string body;
  if (whole) body = "\x1b[0m\x1b[H\x1b[2J";
  appendChangedCells(
      body, next.rows, next.columns, [&](int c, int r) -> const Cell& { return next.at(c, r); },
      [&](int c, int r) { return !whole && prev->at(c, r) == next.at(c, r); });
  if (body.empty()) return {};
  return "\x1b[?25l" + body;
}

std::string composeNoticeFrame(const std::string& text, int columns) {
  std::string line = text;
  if (columns >= 0 && static_cast<std::size_t>(columns) < line.size()) line.resize(static_cast<std::size_t>(columns));
  return "\x1b[?25l\x1b[0m\x1b[H\x1b[2J" + line;
}

}  // namespace ofdm
