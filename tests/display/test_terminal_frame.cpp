// Frame composition of the terminal: the ANSI colour map, the frame of the
// changed cells, the way out, the small-terminal line, the cell grids of
// graphic screens, and the plain-text log.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "display/terminal_frame.h"

namespace ofdm {
namespace {

TEST(TerminalFrame, PaletteInVgaOrder) {
  struct Case {
    Colour c;
    int fg;
    int bg;
  } cases[] = {
      {Colour::Black, 30, 40},      {Colour::Blue, 34, 44},    {Colour::Green, 32, 42},     {Colour::Cyan, 36, 46},
      {Colour::Red, 31, 41},        {Colour::Brown, 33, 43},   {Colour::LightGrey, 37, 47}, {Colour::DarkGrey, 90, 100},
      {Colour::LightBlue, 94, 104}, {Colour::Yellow, 93, 103}, {Colour::White, 97, 107},    {Colour::Default, 39, 49},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.c));
    EXPECT_EQ(ansiForeground(c.c), c.fg);
    EXPECT_EQ(ansiBackground(c.c), c.bg);
  }
}

TEST(TerminalFrame, DrawsOnlyChangedCellsAndPlacesTheCursor) {
  TextScreen prev;
  prev.setForeground(Colour::Yellow);
  prev.setBackground(Colour::Blue);
  prev.clear();
  prev.moveCursor(2, 2);
  prev.write("Hello");

  const std::string full = composeFrame(nullptr, prev, 80, 25);
  EXPECT_NE(full.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(full.find("\x1b[93;44m"), std::string::npos);
  EXPECT_NE(full.find("Hello"), std::string::npos);
  EXPECT_NE(full.find("\x1b[2;7H\x1b[?25h"), std::string::npos) << "cursor after the text";

  EXPECT_EQ(composeFrame(&prev, prev, 80, 25), "");

  TextScreen next = prev;
  next.moveCursor(5, 3);
  next.write("X");
  const std::string diff = composeFrame(&prev, next, 80, 25);
  EXPECT_EQ(diff, "\x1b[?25l\x1b[3;5H\x1b[93;44mX\x1b[3;6H\x1b[?25h");

  // A smaller terminal: the change lies outside, only the cursor moves.
  EXPECT_EQ(composeFrame(&prev, next, 4, 25), "\x1b[?25l\x1b[3;4H\x1b[?25h");
}

TEST(TerminalFrame, ExitFrameKeepsTheTextInDefaultColours) {
  TextScreen s;
  s.setForeground(Colour::Yellow);
  s.setBackground(Colour::Blue);
  s.clear();
  s.moveCursor(2, 2);
  s.write("Boad long=");
  s.moveCursor(1, 4);
  s.write("Runtime error 100");

  const std::string exit = composeExitFrame(s, 80, 25);
  EXPECT_EQ(exit.rfind("\x1b[0m", 0), 0u) << "colours reset first";
  // No colour of the screen is set again: every row is written in the
  // default colours, blanks to the row end erased.
  EXPECT_EQ(exit.find("44m"), std::string::npos);
  EXPECT_EQ(exit.find("93;"), std::string::npos);
  EXPECT_NE(exit.find("\x1b[2;1H Boad long=\x1b[K"), std::string::npos);
  EXPECT_NE(exit.find("\x1b[4;1HRuntime error 100\x1b[K"), std::string::npos);
  EXPECT_NE(exit.find("\x1b[25;1H\x1b[K"), std::string::npos) << "blank rows lose their blue too";
  EXPECT_NE(exit.find("\x1b[?25h\x1b[4;1H\r\n"), std::string::npos) << "cursor below the last text";
  // In a smaller terminal only the rows and columns that fit.
  const std::string small = composeExitFrame(s, 5, 3);
  EXPECT_NE(small.find("\x1b[2;1H Boad\x1b[K"), std::string::npos);
  EXPECT_EQ(small.find("\x1b[4;1H"), std::string::npos);
}

TEST(TerminalFrame, TooSmallTerminalGetsOneLineSayingSo) {
  EXPECT_EQ(composeTooSmallFrame(79, 25),
            "\x1b[?25l\x1b[0m\x1b[H\x1b[2JThe analyser needs 80 by 24, the terminal is 79 by 25\x1b[?25h");
  // Cut to the width, so the line never wraps.
  EXPECT_EQ(composeTooSmallFrame(24, 10), "\x1b[?25l\x1b[0m\x1b[H\x1b[2JThe analyser needs 80 by\x1b[?25h");
}

TEST(TerminalFrame, GrowRequestOnlyForATerminalSmallerThanTheScreen) {
  struct Case {
    int columns, rows;
    const char* request;
  } cases[] = {
      {80, 24, "\x1b[8;25;80t"},
      {132, 24, "\x1b[8;25;132t"},  // keeps its width
      {60, 40, "\x1b[8;40;80t"},    // keeps its height
      {80, 25, ""},
      {200, 60, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
    EXPECT_EQ(composeGrowRequest(c.columns, c.rows), c.request);
  }
}

// A screen with text in the given rows (the cursor left in row 10).
TextScreen screenWithRows(std::initializer_list<int> rows) {
  TextScreen s;
  for (int r : rows) {
    s.moveCursor(2, r);
    s.write("row " + std::to_string(r));
  }
  s.moveCursor(1, 10);
  return s;
}

TEST(TerminalFrame, OneRowShortLeavesOutABlankRow) {
  struct Case {
    const char* name;
    TextScreen screen;
    int terminalRows;
    int firstRow;
  } cases[] = {
      {"room for all", screenWithRows({1, 25}), 25, 1},
      {"room for more", screenWithRows({1, 25}), 40, 1},
      {"row 1 blank, as on most screens", screenWithRows({2, 24}), 24, 2},
      {"row 1 blank, row 25 in use", screenWithRows({2, 25}), 24, 2},
      {"row 1 in use, row 25 blank", screenWithRows({1, 24}), 24, 1},
      {"both in use: scrolled by one", screenWithRows({1, 25}), 24, 2},
      {"blank screen", screenWithRows({}), 24, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(firstShownRow(c.screen, c.terminalRows), c.firstRow);
  }
  // The cursor in row 25 (a prompt's answer goes there) keeps that row in.
  TextScreen prompt = screenWithRows({1, 24});
  prompt.moveCursor(1, 25);
  EXPECT_EQ(firstShownRow(prompt, 24), 2);
}

TEST(TerminalFrame, FramesFromALaterRowShiftEveryRowUp) {
  TextScreen s = screenWithRows({2, 25});
  s.moveCursor(7, 25);
  const std::string full = composeFrame(nullptr, s, 80, 24, 2);
  EXPECT_NE(full.find("\x1b[1;1H\x1b[39;49m row 2"), std::string::npos) << full;
  EXPECT_NE(full.find("\x1b[24;1H row 25"), std::string::npos) << full;
  EXPECT_EQ(full.find("\x1b[25;"), std::string::npos) << "nothing below the terminal's last row";
  EXPECT_NE(full.find("\x1b[24;7H\x1b[?25h"), std::string::npos) << "cursor in the shifted row";

  TextScreen next = s;
  next.moveCursor(2, 12);
  next.write("X");
  EXPECT_EQ(composeFrame(&s, next, 80, 24, 2), "\x1b[?25l\x1b[11;2H\x1b[39;49mX\x1b[11;3H\x1b[?25h");

  // The way out from the same row: the text below its last row, nothing of
  // the row left out.
  const std::string exit = composeExitFrame(s, 80, 24, 2);
  EXPECT_NE(exit.find("\x1b[1;1H row 2\x1b[K"), std::string::npos) << exit;
  EXPECT_NE(exit.find("\x1b[24;1H row 25\x1b[K\x1b[?25h\x1b[24;1H\r\n"), std::string::npos) << exit;
  EXPECT_EQ(exit.find("\x1b[25;1H"), std::string::npos);
}

TEST(PlainDumper, WritesNewAndChangedRowsOnly) {
  TextScreen s;
  PlainDumper plain;
  s.moveCursor(2, 2);
  s.write("Prompt\n");
  EXPECT_EQ(plain.dump(s), " Prompt\n");
  EXPECT_EQ(plain.dump(s), "");
  s.write("12\n");
  EXPECT_EQ(plain.dump(s), "12\n");
  // The same prompt on a cleared screen is new text.
  s.clear();
  s.moveCursor(2, 2);
  s.write("Prompt\n");
  EXPECT_EQ(plain.dump(s), " Prompt\n");
  // Rows that scroll up are not written again.
  s.moveCursor(1, 25);
  s.write("last\nnew");
  EXPECT_EQ(plain.dump(s), "last\nnew\n");
}

TEST(TerminalFrame, GridFramesDrawChangesAndKeepTheCursorHidden) {
  CellGrid grid(100, 30, Cell{U' ', Colour::White, Colour::Black});
  grid.at(100, 30) = Cell{U'\u2801', Colour::Green, Colour::Black};
  const std::string full = composeGridFrame(nullptr, grid);
  EXPECT_EQ(full.rfind("\x1b[?25l\x1b[0m\x1b[H\x1b[2J", 0), 0u);
  EXPECT_NE(full.find("\x1b[32;40m\xe2\xa0\x81"), std::string::npos) << "the dot in the last cell, green";
  EXPECT_EQ(full.find("\x1b[?25h"), std::string::npos) << "no cursor on a graphic screen";
  EXPECT_EQ(composeGridFrame(&grid, grid), "");

  CellGrid next = grid;
  next.at(1, 2).ch = U'A';
  next.at(2, 2).ch = U'B';
  EXPECT_EQ(composeGridFrame(&grid, next), "\x1b[?25l\x1b[2;1H\x1b[97;40mAB");
  // Another size (a resize) draws all again.
  const CellGrid smaller(80, 25);
  EXPECT_NE(composeGridFrame(&grid, smaller).find("\x1b[2J"), std::string::npos);
}

TEST(TerminalFrame, NoticeIsOneLineCutToTheWidth) {
  EXPECT_EQ(composeNoticeFrame("In the window", 80), "\x1b[?25l\x1b[0m\x1b[H\x1b[2JIn the window");
  EXPECT_EQ(composeNoticeFrame("In the window", 5), "\x1b[?25l\x1b[0m\x1b[H\x1b[2JIn th");
}

}  // namespace
}  // namespace ofdm
