// The second menu through the real console with scripted keys: its screen,
// the ways out, the deltaF, symbol number and detail point entries with
// their refusals, and the back question.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/spectrum_menu.h"
#include "core/runtime_error.h"
#include "tests/support/dialogue.h"

namespace ofdm {
namespace {

// Keeps the whole screen as it stands at each pause, so that a message
// which the next screen clears can still be checked.
class HoldClock : public DelayClock {
 public:
  void sleepMicroseconds(long long us) override {
    std::vector<std::string> rows;
    for (int r = 1; r <= TextScreen::kRows; ++r) rows.push_back(console->screen().rowTrimmed(r));
    holds.push_back({us, rows});
  }
  struct Hold {
    long long us;
    std::vector<std::string> rows;
  };
  const Console* console = nullptr;
  std::vector<Hold> holds;
};

struct SpectrumMenuDialogue {
  ScriptedKeys keys;
  Keyboard keyboard;
  HoldClock clock;
  Console console{keyboard, nullptr, &clock};
  GraphicsSurface graphics{nullptr};
  ListingFile listing;
  std::unique_ptr<AnalysisState> state = std::make_unique<AnalysisState>();
  Analyser analyser{*state, console, graphics, listing};
  DialogueState d;

  SpectrumMenuDialogue() {
    keyboard.addSource(&keys);
    clock.console = &console;
    d.diagramHeadingPrefix = "For detail observing ";
    state->deltaF = 75;
    state->smallFrequencyInterval = 7.5;
    state->baudLength = 100;
    state->acfLag = 80;
    state->firstBaudEdge = 1;
    state->spectrumBaudNumber = 3;
    state->spectrumSampleCount = 450;
    state->channelNumber = 12;
  }
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    for (int r = 1; r <= TextScreen::kRows; ++r) out.push_back(console.screen().rowTrimmed(r));
    return out;
  }
};

// The menu and, from row 9, what is written below it; the rest blank.
std::vector<std::string> menuWith(const std::vector<std::string>& below) {
  std::vector<std::string> s = {"",
                                " You can:                                        2-nd MENU",
                                "   renew spectrum by putting other frequency",
                                "            difference value                   - press \"Q\"",
                                "   renew spectrum by changing Boad number      - press \"C\"",
                                "   detail viewing any specrum interval         - press \"D\"",
                                "   go to back                                  - press \"B\"",
                                "   exit to end                                 - press \"E\""};
  s.insert(s.end(), below.begin(), below.end());
  s.resize(TextScreen::kRows);
  return s;
}

std::vector<std::string> screenOf(std::vector<std::string> rows) {
  rows.resize(TextScreen::kRows);
  return rows;
}

const std::vector<std::string> kBackQuestion = screenOf({"", " For go back press \"B\", for exit - any other key"});

TEST(SpectrumMenu, KeysAndTheBackQuestionLeadWhereTheyShould) {
  struct Case {
    const char* keys;
    Step next;
    const char* prefix;  // diagramHeadingPrefix afterwards
    char menuKey;
    bool backQuestion;  // the last screen is the back question
  };
  const Case cases[] = {
      {"B", Step::DiagramMenu, " ", 'B', false},
      {"b", Step::DiagramMenu, " ", 'B', false},
      {"e", Step::ProgramEnd, "For detail observing ", 'E', false},
      {"zb", Step::DiagramMenu, " ", 'B', true},  // unlisted key: the back question, not the menu
      {"\rB", Step::DiagramMenu, " ", 'B', true},
      {"7x", Step::ProgramEnd, "For detail observing ", 'X', true},
      {"ZE", Step::ProgramEnd, "For detail observing ", 'E', true},  // "E" there ends too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    SpectrumMenuDialogue t;
    t.keys.type(c.keys);
    EXPECT_EQ(runSpectrumMenu(t.analyser, t.d), c.next);
    EXPECT_EQ(t.d.diagramHeadingPrefix, c.prefix);
    EXPECT_EQ(t.state->menuKey, c.menuKey);
    EXPECT_EQ(t.rows(), c.backQuestion ? kBackQuestion : menuWith({}));
  }
}

TEST(SpectrumMenu, DeltaFEntryIsBoundedStrictlyAndARefusalShowsTheMenuAgain) {
  const std::string old = "The old deltaF was   75.00Hz, put the new value";
  struct Case {
    const char* typed;  // after "Q"; a refusal is followed by "E" at the menu
    Step next;
    Real deltaF;
    bool message;
  };
  const Case cases[] = {
      {"10\rE", Step::ProgramEnd, 75, true},
      {"300\rE", Step::ProgramEnd, 75, true},
      {"abc\rE", Step::ProgramEnd, 75, false},
      {"10.5\r", Step::LongSpectrum, 10.5, false},
      {"299.9 Hz\r", Step::LongSpectrum, 299.9, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    SpectrumMenuDialogue t;
    t.keys.type(std::string("q") + c.typed);
    EXPECT_EQ(runSpectrumMenu(t.analyser, t.d), c.next);
    EXPECT_DOUBLE_EQ(t.state->deltaF, c.deltaF);
    EXPECT_DOUBLE_EQ(t.state->smallFrequencyInterval, c.deltaF / 10);
    EXPECT_EQ(t.state->spectrumBaudNumber, 3);
    if (c.next == Step::ProgramEnd) {
      EXPECT_EQ(t.rows(), menuWith({}));
    }
    if (c.message) {
      ASSERT_EQ(t.clock.holds.size(), 1u);
      EXPECT_EQ(t.clock.holds[0].us, 2'000'000);
      const std::string echo(c.typed, std::string(c.typed).find('\r'));
      EXPECT_EQ(t.clock.holds[0].rows, menuWith({old, echo, "uncorrect deltaF value, put again"}));
    } else {
      EXPECT_TRUE(t.clock.holds.empty());
      if (c.next == Step::LongSpectrum) {
        EXPECT_EQ(t.console.screen().rowTrimmed(9), old);
      }
    }
  }
}

TEST(SpectrumMenu, SymbolNumberEntryOffersOneTo7850DivBaudLengthMinusOne) {
  struct Case {
    int baudLength, firstBaudEdge;
    const char* typed;  // after "C"
    const char* range;  // the second prompt line
    int chosen;
  };
  const Case cases[] = {
      {100, 1, "78\r0\rx\r-1\r77\r", "  put the new number from 1... 77", 77},
      // The window of symbol 77 would end at sample 7889, beyond the
      // recording: offered all the same (the spectrum sums what is there).
      {100, 100, "78\r77\r", "  put the new number from 1... 77", 77},
      {160, 50, "49\r48\r", "  put the new number from 1... 48", 48},
      {3925, 1, "2\r1\r", "  put the new number from 1...  1", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    SpectrumMenuDialogue t;
    t.state->baudLength = c.baudLength;
    t.state->firstBaudEdge = c.firstBaudEdge;
    t.keys.type(std::string("c") + c.typed);
    EXPECT_EQ(runSpectrumMenu(t.analyser, t.d), Step::LongSpectrum);
    EXPECT_EQ(t.state->spectrumBaudNumber, c.chosen);
    EXPECT_EQ(t.state->smallFrequencyInterval, 7.5);
    // Each refusal redrew the prompt on a cleared screen, with the old number.
    EXPECT_EQ(t.rows(), screenOf({"", " The old boad number was   3,", c.range, std::to_string(c.chosen)}));
    EXPECT_EQ(t.console.screen().cursorRow(), 5);
    EXPECT_EQ(t.console.screen().cursorColumn(), 1);
  }
}

TEST(SpectrumMenu, WithoutAnyOtherSymbolTheMenuSaysSoInsteadOfTrappingThePrompt) {
  // 7850 div baudLength - 1 is 0 from 3926 samples on.
  for (const int baudLength : {3926, 5000, 0}) {
    SCOPED_TRACE(baudLength);
    SpectrumMenuDialogue t;
    t.state->baudLength = baudLength;
    t.keys.type("CE");
    EXPECT_EQ(runSpectrumMenu(t.analyser, t.d), Step::ProgramEnd);
    EXPECT_EQ(t.state->spectrumBaudNumber, 3);
    ASSERT_EQ(t.clock.holds.size(), 1u);
    EXPECT_EQ(t.clock.holds[0].rows, menuWith({"No other boad fits into the record"}));
  }
}

TEST(SpectrumMenu, DetailPointEntryAcceptsEveryPointThenAsksTheBackQuestion) {
  const std::vector<std::string> prompt = {"For this viewing put the number of any inside samples",
                                           "   it must be number from range 1..450"};
  // Refused: the menu again, with nothing changed.
  for (const char* typed : {"0\r", "451\r", "ab\r"}) {
    SCOPED_TRACE(typed);
    SpectrumMenuDialogue t;
    t.keys.type(std::string("D") + typed);
    EXPECT_THROW(runSpectrumMenu(t.analyser, t.d), RuntimeError);  // keys run out at the menu
    EXPECT_EQ(t.rows(), menuWith({}));
    EXPECT_EQ(t.state->channelNumber, 12);
  }
  {
    SpectrumMenuDialogue t;
    t.keys.type("D45");  // no ENTER: the keys run out in the entry
    EXPECT_THROW(runSpectrumMenu(t.analyser, t.d), RuntimeError);
    EXPECT_EQ(t.rows(), menuWith({prompt[0], prompt[1], "45"}));
  }
  // Accepted, also below 300 Hz; the detail view waits for ENTER.
  struct Case {
    const char* keys;
    int point;
    Step next;
  };
  const Case cases[] = {{"d1\r\rb", 1, Step::DiagramMenu}, {"D450\r\rq", 450, Step::ProgramEnd}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    SpectrumMenuDialogue t;
    t.keys.type(c.keys);
    EXPECT_EQ(runSpectrumMenu(t.analyser, t.d), c.next);
    EXPECT_EQ(t.state->channelNumber, c.point);
    EXPECT_EQ(t.rows(), kBackQuestion);
    EXPECT_EQ(t.d.diagramHeadingPrefix, c.next == Step::DiagramMenu ? " " : "For detail observing ");
  }
}

}  // namespace
}  // namespace ofdm
