// The 80 by 25 text screen model: writing, wrapping, scrolling, clearing.
// Pure and cheap: no terminal, no I/O; a backend reads the cells.
#include "display/text_screen.h"

#include <algorithm>

namespace ofdm {

// Holds a fixed grid of cells that write() fills at a cursor, which stays inside the grid between
// bytes, so cells are indexed there without a check. Control goes from write() to newLine(), which
// moves down a row or scrolls. Readers get cells directly, or whole rows as UTF-8 through
// appendUtf8(). Rows and columns are 1-based outside and shifted by one on access.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // For example U+20AC gives E2 82 AC: the top 4 bits, then two groups of 6.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

TextScreen::TextScreen() {
  clear();
  // The clear() above counted itself; the count starts again at 0, while version_ stays at 1.
  clearCount_ = 0;
}

void TextScreen::clear() {
  const Cell blank{U' ', fg_, bg_};
  for (auto& row : cells_) row.fill(blank);
  column_ = 1;
  row_ = 1;
  ++clearCount_;
  ++version_;
}

void TextScreen::moveCursor(int column, int row) {
  column_ = std::clamp(column, 1, kColumns);
  row_ = std::clamp(row, 1, kRows);
  ++version_;
}

// Cells already written keep their colours, so version_ does not move; later writes, clears and
// scrolled-in rows use the new one.
void TextScreen::setForeground(Colour c) { fg_ = c; }
void TextScreen::setBackground(Colour c) { bg_ = c; }
Colour TextScreen::foreground() const { return fg_; }
Colour TextScreen::background() const { return bg_; }

void TextScreen::newLine() {
  column_ = 1;
  if (row_ < kRows) {
    ++row_;
    return;
  }
  std::move(cells_.begin() + 1, cells_.end(), cells_.begin());
  // The last row still holds its old text after the move, so it must be blanked; row_ stays at
  // kRows.
  cells_.back().fill(Cell{U' ', fg_, bg_});
  ++scrollCount_;
}

void TextScreen::write(std::string_view text) {
  for (const char byte : text) {
    if (byte == '\n') {
      newLine();
    } else if (byte != '\r') {
      // Going through unsigned char keeps byte 0xE9 as U+00E9 where char is signed, instead of
      // sign-extending it.
      cells_[static_cast<std::size_t>(row_ - 1)][static_cast<std::size_t>(column_ - 1)] =
          Cell{static_cast<char32_t>(static_cast<unsigned char>(byte)), fg_, bg_};
      if (column_ < kColumns) {
        ++column_;
      } else {
        newLine();
      }
    }
  }
  // Once per call, even for empty text; newLine() leaves version_ to this line.
  ++version_;
}

int TextScreen::cursorColumn() const { return column_; }
int TextScreen::cursorRow() const { return row_; }

const Cell& TextScreen::cell(int column, int row) const {
  return cells_[static_cast<std::size_t>(std::clamp(row, 1, kRows) - 1)]
               [static_cast<std::size_t>(std::clamp(column, 1, kColumns) - 1)];
}

Cell& TextScreen::cell(int column, int row) {
  // A caller may change the cell through the reference.
  ++version_;
  return cells_[static_cast<std::size_t>(std::clamp(row, 1, kRows) - 1)]
               [static_cast<std::size_t>(std::clamp(column, 1, kColumns) - 1)];
}

std::string TextScreen::rowText(int row) const {
  std::string out;
  out.reserve(kColumns);
  for (const Cell& c : cells_[static_cast<std::size_t>(std::clamp(row, 1, kRows) - 1)]) {
    appendUtf8(out, c.ch);
  }
  return out;
}

std::string TextScreen::rowTrimmed(int row) const {
  std::string out = rowText(row);
  // On an all-blank row the search returns npos, and npos + 1 wraps to 0, so everything is erased.
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

unsigned long long TextScreen::clearCount() const { return clearCount_; }
unsigned long long TextScreen::scrollCount() const { return scrollCount_; }

}  // namespace ofdm
