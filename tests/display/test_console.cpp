// The screen model, the keyboard with its scripted source, and the console
// operations: line input of numbers with echo and editing, key polling,
// waits that flush first, and the read error at the end of input.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "core/runtime_error.h"
#include "display/console.h"

namespace ofdm {
namespace {

TEST(TextScreen, WritesLineBreaksAndLatin1) {
  TextScreen s;
  s.setForeground(Colour::Yellow);
  s.write("ab\r\ncd\xe9");
  EXPECT_EQ(s.rowTrimmed(1), "ab");
  EXPECT_EQ(s.rowTrimmed(2), "cd\xc3\xa9");
  EXPECT_EQ(s.cell(3, 2).ch, U'\u00e9');
  EXPECT_EQ(s.cell(1, 1).fg, Colour::Yellow);
  EXPECT_EQ(s.cursorColumn(), 4);
  EXPECT_EQ(s.cursorRow(), 2);
}

TEST(TextScreen, WrapsPastColumn80) {
  TextScreen s;
  s.moveCursor(79, 1);
  s.write("xyz");
  EXPECT_EQ(s.cell(79, 1).ch, U'x');
  EXPECT_EQ(s.cell(80, 1).ch, U'y');
  EXPECT_EQ(s.cell(1, 2).ch, U'z');
  EXPECT_EQ(s.cursorColumn(), 2);
  EXPECT_EQ(s.cursorRow(), 2);
}

TEST(TextScreen, ScrollsAtTheBottomWithBlankRowInCurrentBackground) {
  TextScreen s;
  for (int r = 1; r <= 24; ++r) s.write("row " + std::to_string(r) + "\n");
  s.write("row 25");
  EXPECT_EQ(s.rowTrimmed(1), "row 1");
  s.setBackground(Colour::Blue);
  s.write("\n");
  EXPECT_EQ(s.rowTrimmed(1), "row 2");
  EXPECT_EQ(s.rowTrimmed(24), "row 25");
  EXPECT_EQ(s.rowTrimmed(25), "");
  EXPECT_EQ(s.cell(40, 25).bg, Colour::Blue);
  EXPECT_EQ(s.cell(40, 24).bg, Colour::Default);
  EXPECT_EQ(s.cursorRow(), 25);
  EXPECT_EQ(s.cursorColumn(), 1);
  EXPECT_EQ(s.scrollCount(), 1U);
}

TEST(TextScreen, ClearUsesCurrentColours) {
  TextScreen s;
  s.write("text");
  s.setForeground(Colour::Yellow);
  s.setBackground(Colour::Blue);
  s.clear();
  for (const auto& [c, r] : {std::pair{1, 1}, {80, 25}, {3, 1}}) {
    EXPECT_EQ(s.cell(c, r), (Cell{U' ', Colour::Yellow, Colour::Blue}));
  }
  EXPECT_EQ(s.cursorColumn(), 1);
  EXPECT_EQ(s.cursorRow(), 1);
}

// Records what the console handed over, and when.
struct RecordingBackend : ScreenBackend {
  int updates = 0;
  int flushes = 0;
  int echoes = 0;
  std::string flushedRow2;
  void update(const TextScreen&) override { ++updates; }
  void flush(const TextScreen& s) override {
    ++flushes;
    flushedRow2 = s.rowTrimmed(2);
  }
  void echo(const TextScreen&) override { ++echoes; }
};

struct RecordingClock : DelayClock {
  long long slept = 0;
  void sleepMicroseconds(long long us) override { slept += us; }
};

// A source that notes whether the backend had been flushed when it was first
// asked for a key.
struct ProbeSource : KeySource {
  const RecordingBackend* backend = nullptr;
  int flushesSeen = -1;
  std::deque<int> keys;
  void poll(std::deque<int>& out, int) override {
    if (flushesSeen < 0) flushesSeen = backend->flushes;
    while (!keys.empty()) {
      out.push_back(keys.front());
      keys.pop_front();
    }
  }
  bool closed() const override { return keys.empty(); }
};

class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleTest() { keyboard.addSource(&script); }
  ScriptedKeys script;
  Keyboard keyboard;
  Console console{keyboard, nullptr, nullptr};
};

TEST_F(ConsoleTest, ReadIntTokenRulesAndRange) {
  struct Case {
    const char* typed;
    std::optional<int> want;
  } cases[] = {
      {"12\r", 12},
      {"   -7  \r", -7},
      {"+5\r", 5},
      {"12 abc\r", 12},
      {"\r  \r5\r", 5},  // empty and blank lines are skipped
      {"32767\r", 32767},
      {"-32768\r", -32768},
      {"32768\r", std::nullopt},
      {"-32769\r", std::nullopt},
      {"99999999999999999999\r", std::nullopt},
      {"abc\r", std::nullopt},
      {"1.5\r", std::nullopt},
      {"1e3\r", std::nullopt},
      {"12a 3\r", std::nullopt},
      {"13\b2\r", 12},
      {"\b\b7\r", 7},  // Backspace on an empty line does nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    script.type(c.typed).type("\r\r-1\r");  // a marker line after the case
    EXPECT_EQ(console.readInt(), c.want);
    EXPECT_EQ(console.readInt(), -1) << "the case's line was not consumed whole";
  }
}

TEST_F(ConsoleTest, ReadRealTokenRules) {
  struct Case {
    const char* typed;
    std::optional<Real> want;
  } cases[] = {
      {"1.5\r", 1.5},
      {"  -2E3 rest\r", -2000.0},
      {"7\r", 7.0},
      {"\r\r0.25\r", 0.25},
      {"1.\r", std::nullopt},
      {".5\r", std::nullopt},
      {"e3\r", std::nullopt},
      {"1e\r", std::nullopt},
      {"--1\r", std::nullopt},
      {"1e400\r", std::nullopt},  // beyond a double
      {"8000.5\b\b\b\b5\r", 805.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    script.type(c.typed);
    EXPECT_EQ(console.readReal(), c.want);
  }
}

TEST_F(ConsoleTest, LineInputEchoesAndEditsOnScreen) {
  console.moveCursor(2, 3);
  script.type("13\b2 x").key(kKeyUp).key(kKeyF1 + 4).type("\r\r7\r");
  EXPECT_EQ(console.readInt(), 12);
  EXPECT_EQ(console.screen().rowTrimmed(3), " 12 x");
  EXPECT_EQ(console.screen().cursorRow(), 4);
  EXPECT_EQ(console.screen().cursorColumn(), 1);
  EXPECT_EQ(console.readInt(), 7);  // the empty line echoed its own break
  EXPECT_EQ(console.screen().rowTrimmed(5), "7");
  EXPECT_EQ(console.screen().cursorRow(), 6);

  // Backspace steps back across a wrapped row end.
  console.moveCursor(80, 10);
  script.type("ab\b\b9\r");
  EXPECT_EQ(console.readInt(), 9);
  EXPECT_EQ(console.screen().cell(80, 10).ch, U'9');
  EXPECT_EQ(console.screen().rowTrimmed(11), "");
}

TEST_F(ConsoleTest, EndOfInputIsReadError) {
  script.type("12");  // no Enter: the script ends inside the line
  try {
    console.readInt();
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.code(), error_code::kDiskRead);
  }
  using Wait = void (*)(Console&);
  const Wait waits[] = {
      [](Console& c) { c.readKey(); },
      [](Console& c) { c.waitForKey(); },
      [](Console& c) { c.waitForEnter(); },
  };
  for (const Wait wait : waits) {
    try {
      wait(console);
      FAIL() << "no error";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.code(), error_code::kDiskRead);
    }
  }
}

TEST_F(ConsoleTest, KeyWaitingLeavesTheKeyAndWaitsDropTheRightKeys) {
  script.type("xq");
  EXPECT_TRUE(console.keyWaiting());
  EXPECT_TRUE(console.keyWaiting());
  EXPECT_EQ(console.readKey(), 'x');
  console.waitForKey();
  EXPECT_EQ(console.readKey(), 'q');

  script.type("abc\rX");
  const std::string before = console.screen().rowText(1);
  console.waitForEnter();
  EXPECT_EQ(console.screen().rowText(1), before) << "waitForEnter must not echo";
  EXPECT_EQ(console.readKey(), 'X');
}

TEST_F(ConsoleTest, LineEndTypedWithASingleKeyAnswerGoesWithIt) {
  // "y" and ENTER in one read of the terminal: the answer takes the ENTER
  // along, so it cannot stop the computation that follows.
  script.type("y").key(kKeyEnterTypedWithKey).type("n\r");
  EXPECT_EQ(console.readKey(), 'y');
  EXPECT_EQ(console.readKey(), 'n');
  // An ENTER typed on its own is a key of its own, as before.
  EXPECT_TRUE(console.keyWaiting());
  EXPECT_EQ(console.readKey(), kKeyEnter);

  // Wherever a line is read, the same ENTER ends the line.
  script.type("5").key(kKeyEnterTypedWithKey).type("x").key(kKeyEnterTypedWithKey).type("Q");
  EXPECT_EQ(console.readInt(), 5);
  console.waitForEnter();
  EXPECT_EQ(console.readKey(), 'Q');
  // Read as a key of its own, it is ENTER.
  script.key(kKeyEnterTypedWithKey);
  EXPECT_EQ(console.readKey(), kKeyEnter);
}

TEST_F(ConsoleTest, AfterPollsReleasesAKeyAfterCountedPolls) {
  constexpr long kDelay = 3;
  script.type("Y").afterPolls(kDelay).type("st");
  EXPECT_EQ(console.readKey(), 'Y');
  // Polls reach the script on calls 1, 1 + kPollEvery, ...; kDelay of them
  // see nothing, the next one brings both keys.
  long calls = 0;
  while (!console.keyWaiting()) {
    ++calls;
    ASSERT_LT(calls, 1000);
  }
  EXPECT_EQ(calls, kDelay * static_cast<long>(Keyboard::kPollEvery));
  EXPECT_EQ(console.readKey(), 's');
  EXPECT_TRUE(console.keyWaiting());
  EXPECT_EQ(console.readKey(), 't');

  // A blocking read does not wait for the count.
  script.afterPolls(1000000).key('z');
  EXPECT_EQ(console.readKey(), 'z');
}

TEST(Console, WaitsFlushFirstAndPauseUsesTheClock) {
  using Wait = void (*)(Console&);
  const Wait waits[] = {
      [](Console& c) { c.readKey(); },
      [](Console& c) { c.waitForKey(); },
      [](Console& c) { c.waitForEnter(); },
      [](Console& c) { (void)c.readInt(); },
  };
  for (const Wait wait : waits) {
    RecordingBackend backend;
    ProbeSource probe;
    probe.backend = &backend;
    probe.keys = {'5', kKeyEnter};
    Keyboard keyboard;
    keyboard.addSource(&probe);
    Console console(keyboard, &backend, nullptr);
    console.moveCursor(2, 2);
    console.write("Question?");
    EXPECT_GT(backend.updates, 0);
    EXPECT_EQ(backend.flushes, 0) << "writing must not force a frame";
    wait(console);
    EXPECT_GT(probe.flushesSeen, 0);
    EXPECT_EQ(backend.flushedRow2.substr(0, 10), " Question?");
  }

  // Line input: the prompt is flushed before the first key; each later key
  // of the line waits after an echo.
  RecordingBackend backend;
  ScriptedKeys keys;
  keys.type("123\r");
  Keyboard lineKeyboard;
  lineKeyboard.addSource(&keys);
  Console lineConsole(lineKeyboard, &backend, nullptr);
  EXPECT_EQ(lineConsole.readInt(), 123);
  EXPECT_EQ(backend.flushes, 1);
  EXPECT_EQ(backend.echoes, 3);

  RecordingClock clock;
  Keyboard keyboard;
  Console console(keyboard, nullptr, &clock);
  int refreshes = 0;
  console.setRefreshHook([&] { ++refreshes; });
  console.pause(5000);
  console.pause(5000);
  EXPECT_EQ(clock.slept, 10000);
  EXPECT_EQ(refreshes, 2);
}

TEST(Console, ColoursTextModeAndNumbers) {
  Keyboard keyboard;
  Console console(keyboard, nullptr, nullptr);
  console.setTextColour(14);
  console.setBackground(1);
  console.write("old");
  console.setTextMode(3);
  EXPECT_EQ(console.screen().rowTrimmed(1), "");
  EXPECT_EQ(console.screen().cell(80, 25), (Cell{U' ', Colour::Yellow, Colour::Blue}));
  console.moveCursor(2, 2);
  console.writeInt(5, 3);
  console.write("...");
  console.writeInt(-12, 0);
  console.writeReal(-0.004, 6, 2);
  console.writeLine("|");
  EXPECT_EQ(console.screen().rowTrimmed(2), "   5...-12  0.00|");
  EXPECT_EQ(console.screen().cell(3, 2).fg, Colour::Yellow);
  EXPECT_EQ(console.screen().cursorRow(), 3);
  console.clearScreen();
  EXPECT_EQ(console.screen().cursorColumn(), 1);
  EXPECT_EQ(console.screen().cell(1, 2).bg, Colour::Blue);
}

}  // namespace
}  // namespace ofdm
