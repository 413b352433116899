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
