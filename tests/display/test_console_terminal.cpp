// The pure parts of the terminal backend: byte-to-key decoding, the ANSI
// colour map, frame composition of changed cells, and the plain-text log.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "display/terminal.h"

namespace ofdm {
namespace {

std::vector<int> decode(const std::string& bytes, KeyDecoder& d) {
  std::deque<int> out;
  for (const char b : bytes) d.feed(static_cast<unsigned char>(b), out);
  return {out.begin(), out.end()};
}

TEST(KeyDecoder, SequencesBecomeOneKey) {
  struct Case {
    const char* bytes;
    std::vector<int> want;
  } cases[] = {
      {"\x1b[A", {kKeyUp}},
      {"\x1bOP", {kKeyF1}},
      {"\x1b[15~", {kKeyF1 + 4}},
      {"\x1b[17~", {kKeyF1 + 5}},
      {"\x1b[24~", {kKeyF1 + 11}},
      {"\x1b[2~", {kKeyInsert}},
      {"\x1b[6~", {kKeyPageDown}},
      {"\x1b[1;5C", {kKeyRight}},  // with a modifier
      {"\x1b[[B", {kKeyF1 + 1}},   // Linux console
      {"y", {'y'}},
      {"\r", {kKeyEnter}},
      {"\n", {kKeyEnter}},
      {"\r\n5\n\n", {kKeyEnter, '5', kKeyEnter, kKeyEnter}},
      {"\x7f", {kKeyBackspace}},
      {"\b", {kKeyBackspace}},
      {"a\x1b[Bb", {'a', kKeyDown, 'b'}},
      {"\x1b[<0;3;4M1", {'1'}},  // mouse report dropped whole
      {"\x1b[99~2", {'2'}},      // unknown key dropped whole
      {"\xc3\xa9", {0xE9}},      // UTF-8 e acute as Latin-1
      {"\xe2\x82\xac!", {'!'}},  // beyond Latin-1: dropped
      {"\x1bx", {kKeyEscape, 'x'}},
      {"\x1b\x1b[A", {kKeyEscape, kKeyUp}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    KeyDecoder d;
    EXPECT_EQ(decode(c.bytes, d), c.want);
    EXPECT_FALSE(d.pending());
  }
}

TEST(KeyDecoder, LoneEscapeWaitsForSilence) {
  KeyDecoder d;
  EXPECT_TRUE(decode("\x1b", d).empty());
  EXPECT_TRUE(d.pending());
  std::deque<int> out;
  d.flushPending(out);
  EXPECT_EQ(std::vector<int>(out.begin(), out.end()), std::vector<int>{kKeyEscape});
  EXPECT_EQ(decode("q", d), std::vector<int>{'q'});

  // An interrupted sequence is dropped, not leaked as characters.
  EXPECT_TRUE(decode("\x1b[1", d).empty());
  out.clear();
  d.flushPending(out);
  EXPECT_TRUE(out.empty());
}

TEST(KeyDecoder, LineEndDirectlyAfterAKeyOfTheSameReadIsMarked) {
  constexpr int kWith = kKeyEnterTypedWithKey;
  struct Case {
    const char* bytes;  // one read
    std::vector<int> want;
  } cases[] = {
      {"y\r", {'y', kWith}},
      {"y\r\n", {'y', kWith}},
      {"y\n", {'y', kWith}},
      {"12\r", {'1', '2', kWith}},
      {"\x1b[15~\r", {kKeyF1 + 4, kWith}},
      {"y\rn", {'y', kWith, 'n'}},
      {"y\r\r", {'y', kWith, kKeyEnter}},  // only the first line end goes with the key
      {"\r", {kKeyEnter}},
      {"\ry", {kKeyEnter, 'y'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    KeyDecoder d;
    std::deque<int> out;
    for (const char b : std::string(c.bytes)) d.feed(static_cast<unsigned char>(b), out);
    markLineEndsTypedWithAKey(out, 0);
    EXPECT_EQ(std::vector<int>(out.begin(), out.end()), c.want);
  }
  // A key of an earlier read does not count.
  std::deque<int> queue = {'y', kKeyEnter};
  markLineEndsTypedWithAKey(queue, 1);
  EXPECT_EQ(queue.back(), kKeyEnter);
}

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
            "\x1b[?25l\x1b[0m\x1b[H\x1b[2JThe analyser needs 80 by 25, the terminal is 79 by 25\x1b[?25h");
  // Cut to the width, so the line never wraps.
  EXPECT_EQ(composeTooSmallFrame(24, 10), "\x1b[?25l\x1b[0m\x1b[H\x1b[2JThe analyser needs 80 by\x1b[?25h");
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

}  // namespace
}  // namespace ofdm
