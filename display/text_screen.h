// The 80 by 25 text screen model: cells with character and colours, the
// cursor and the current colours. Pure and cheap; tests read its rows.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "display/colour.h"

namespace ofdm {

struct Cell {
  char32_t ch = U' ';
  Colour fg = Colour::Default;
  Colour bg = Colour::Default;
  bool operator==(const Cell&) const = default;
};

// Appends the UTF-8 encoding of `c` to `out`.
void appendUtf8(std::string& out, char32_t c);

class TextScreen {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;

  TextScreen();

  // Blank in the current background colour, cursor at column 1, row 1.
  void clear();
  // 1-based; values outside the screen are clamped to it.
  void moveCursor(int column, int row);
  void setForeground(Colour c);
  void setBackground(Colour c);
  Colour foreground() const;
  Colour background() const;

  // Writes at the cursor in the current colours. '\n' moves to column 1 of
  // the next row ('\r' is ignored); writing past column 80 wraps to the next
  // row; output below row 25 scrolls the screen up one row. Bytes are
  // taken as Latin-1 characters.
  // The wrap is immediate, as on a PC text console: after a character in
  // column 80 the cursor stands at column 1 of the next row (so 80
  // characters on row 25 scroll at once, and 80 characters plus '\n' leave
  // an empty row).
  void write(std::string_view text);

  int cursorColumn() const;  // 1..80
  int cursorRow() const;     // 1..25

  const Cell& cell(int column, int row) const;  // 1-based
  Cell& cell(int column, int row);
  // Row `row` (1-based) as UTF-8 text, trailing blanks kept (80 characters).
  std::string rowText(int row) const;
  // Row text with trailing blanks removed.
  std::string rowTrimmed(int row) const;

  // Bumped on every change, so a backend can tell cheaply whether to redraw.
  unsigned long long version() const { return version_; }
  // Number of clear() calls and of rows scrolled out at the top so far, so
  // that a plain-text log of the screen can tell new text from old.
  unsigned long long clearCount() const;
  unsigned long long scrollCount() const;

 private:
  // cells_[row - 1][column - 1]
  std::array<std::array<Cell, kColumns>, kRows> cells_;
  int column_ = 1;
  int row_ = 1;
  Colour fg_ = Colour::Default;
  Colour bg_ = Colour::Default;
  unsigned long long version_ = 0;
  unsigned long long clearCount_ = 0;
  unsigned long long scrollCount_ = 0;

  void newLine();
};

}  // namespace ofdm
