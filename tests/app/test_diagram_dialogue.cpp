// The screens between the stages of the diagram pass and the first menu:
// the channel prompt, the verdict screen and the diagram menu with its
// entries, through the real console with scripted keys.
#include <gtest/gtest.h>

#include "app/channel_prompt.h"
#include "app/diagram_menu.h"
#include "app/verdict_screen.h"
#include "core/runtime_error.h"
#include "tests/support/dialogue.h"

namespace ofdm {
namespace {

const std::string kRange = "     it must be the number from range   3... 17";

struct DiagramDialogue : test::ScriptedDialogue {
  DialogueState d;
  DiagramDialogue() {
    state->firstChannel = 3;
    state->lastChannel = 17;
    state->channelNumber = 5;
    state->deltaF = 55.5555;
    state->dpskMode = true;
  }
};

TEST(ChannelPrompt, RefusesEverythingOutsideTheRangeAndAcceptsBothBounds) {
  struct Case {
    const char* typed;
    int channel;
  };
  const Case cases[] = {
      {"3\r", 3},
      {"17\r", 17},
      {"18\r0\rabc\r99999\r-5\r9\r", 9},  // each refusal redraws the prompt
      {"\r   \r 12 and more\r", 12},       // empty lines wait; the rest of a line is dropped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    DiagramDialogue t;
    t.keys.type(c.typed);
    EXPECT_EQ(runChannelPrompt(t.analyser), Step::DiagramPass);
    EXPECT_EQ(t.state->channelNumber, c.channel);
  }
}

TEST(ChannelPrompt, ScreenIsRedrawnAfterARefusal) {
  DiagramDialogue t;
  t.keys.type("18\r");
  EXPECT_THROW(runChannelPrompt(t.analyser), RuntimeError);  // keys run out at the next prompt
  t.expectScreen({"", " For manipul. diagram observing put the number of channel", kRange});
  EXPECT_EQ(t.state->channelNumber, 5);
}

TEST(VerdictScreen, BothVerdictsAndTheExitKey) {
  const std::vector<std::string> good = {"", " The program supposes the phase diagram quality is quite good",
                                         "Program recommendation is \"To continue of calculations\"",
                                         "          for exit press \"E\", for continue - any other key"};
  const std::vector<std::string> notGood = {"",
                                            " The program supposes the phase diagram quality is not good",
                                            "Program recommendations are:",
                                            "  change the sampling frequency,",
                                            "  correct the frequency difference between subcarriers",
                                            "  change the channel number",
                                            "          for exit press \"E\", for continue - any other key"};
  struct Case {
    bool good;
    const char* key;
    Step next;
    std::string prefix;
  };
  const Case cases[] = {
      {true, "x", Step::DiagramMenu, "For detail observing "},
      {false, "\r", Step::DiagramMenu, "For phase diagram improving "},
      {true, "e", Step::ProgramEnd, ""},
      {false, "E", Step::ProgramEnd, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    DiagramDialogue t;
    t.state->phaseDiagramGood = c.good;
    t.keys.type(c.key);
    EXPECT_EQ(runVerdictScreen(t.analyser, t.d), c.next);
    t.expectScreen(c.good ? good : notGood);
    EXPECT_EQ(t.d.diagramHeadingPrefix, c.prefix);
  }
}

std::vector<std::string> menuScreen(const std::string& prefix) {
  return {"",
          " " + prefix + "You can:                                1-st MENU",
          "   1)put the QAM-mode according",
          "                to Mil-Std-188-110B app.C      - press \"Q\"",
          "   2)put the DPSK-mode (by default)            - press \"P\"",
          "   2)put the new value of frequency difference - press \"F\"",
          "   3)change the channel number                 - press \"N\"",
          "   4)program correct the frequency",
          "         difference between subcarriers        - press \"X\"",
          "   5)change the sampling frequency             - press \"S\"",
          "   6)continue calculation                      - press \"M\""};
}

TEST(DiagramMenu, ScreenCarriesTheHeadingPrefix) {
  for (const std::string prefix : {"For detail observing ", "For phase diagram improving ", " "}) {
    DiagramDialogue t;
    t.d.diagramHeadingPrefix = prefix;
    t.keys.type("z");
    EXPECT_EQ(runDiagramMenu(t.analyser, t.d), Step::DiagramMenu);
    t.expectScreen(menuScreen(prefix));
    EXPECT_EQ(t.console.screen().cursorRow(), 12);
  }
}

TEST(DiagramMenu, KeysLeadWhereTheyShould) {
  struct Case {
    const char* key;
    Step next;
    bool dpsk;  // dpskMode afterwards (true before)
    const char* prefix;
  };
  const Case cases[] = {
      {"q", Step::ChannelPrompt, false, "p"}, {"Q", Step::ChannelPrompt, false, "p"},
      {"P", Step::ChannelPrompt, true, "p"},  {"p", Step::ChannelPrompt, true, "p"},
      {"m", Step::LongSpectrum, true, "p"},   {"Z", Step::DiagramMenu, true, " "},
      {"7", Step::DiagramMenu, true, " "},    {"\r", Step::DiagramMenu, true, " "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    DiagramDialogue t;
    t.d.diagramHeadingPrefix = "p";
    t.keys.type(c.key);
    EXPECT_EQ(runDiagramMenu(t.analyser, t.d), c.next);
    EXPECT_EQ(t.state->dpskMode, c.dpsk);
    EXPECT_EQ(t.d.diagramHeadingPrefix, c.prefix);
  }
}

TEST(DiagramMenu, ContinuingSetsTheSpectrumStepFromTheDeltaFInForce) {
  DiagramDialogue t;
  t.state->deltaF = 75;
  t.keys.type("M");
  EXPECT_EQ(runDiagramMenu(t.analyser, t.d), Step::LongSpectrum);
  EXPECT_DOUBLE_EQ(t.state->smallFrequencyInterval, 7.5);
}

TEST(DiagramMenu, DeltaFEntryIsBoundedStrictly) {
  struct Case {
    const char* typed;
    Step next;
    Real deltaF;
    const char* message;  // row 13 afterwards
  };
  const Case cases[] = {
      {"10\r", Step::VerdictScreen, 55.5555, "uncorrect deltaF value, put again"},
      {"300\r", Step::VerdictScreen, 55.5555, "uncorrect deltaF value, put again"},
      {"abc\r", Step::VerdictScreen, 55.5555, ""},
      {"10.5\r", Step::DiagramPass, 10.5, ""},
      {"299.9\r", Step::DiagramPass, 299.9, ""},
      {"1.2e2 Hz\r", Step::DiagramPass, 120, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    DiagramDialogue t;
    t.keys.type(std::string("F") + c.typed);
    EXPECT_EQ(runDiagramMenu(t.analyser, t.d), c.next);
    EXPECT_DOUBLE_EQ(t.state->deltaF, c.deltaF);
    EXPECT_EQ(t.row(12), "The old deltaF was   55.5555Hz, put the new value");
    if (*c.message != '\0') {
      EXPECT_EQ(t.row(14), c.message);  // below the echoed entry
    }
  }
}

TEST(DiagramMenu, ChannelNumberEntryRepeatsWithTheOldNumberUntilInRange) {
  DiagramDialogue t;
  t.keys.type("N18\rx\r");
  EXPECT_THROW(runDiagramMenu(t.analyser, t.d), RuntimeError);
  t.expectScreen({"", " The old channel number was   5 put the new number", kRange});
  DiagramDialogue ok;
  ok.keys.type("n2\r17\r");
  EXPECT_EQ(runDiagramMenu(ok.analyser, ok.d), Step::DiagramPass);
  EXPECT_EQ(ok.state->channelNumber, 17);
}

TEST(DiagramMenu, SpacingSearchRefusedForABadDiagram) {
  DiagramDialogue t;
  t.state->phaseDiagramGood = false;
  t.keys.type("x");
  EXPECT_EQ(runDiagramMenu(t.analyser, t.d), Step::VerdictScreen);
  EXPECT_EQ(t.row(12), "The signal diagram quality isn\"t good.");
  EXPECT_EQ(t.row(13), "With such diagram it is unlikely to correct frequency");
  EXPECT_EQ(t.row(14), "     difference. You must make any choice");
}

TEST(DiagramMenu, SamplingChangeOfAGoodDiagramAsksFirst) {
  DiagramDialogue t;
  t.state->phaseDiagramGood = true;
  t.d.diagramHeadingPrefix = " ";
  t.keys.type("sk");
  EXPECT_EQ(runDiagramMenu(t.analyser, t.d), Step::DiagramMenu);
  EXPECT_EQ(t.d.diagramHeadingPrefix, "For detail observing ");
  const std::vector<std::string> below = {"The signal diagram quality is quite good",
                                          "With such diagram it is unlikely to improve quality",
                                          "   by changing of sampling frequency",
                                          "               But you may attempt to do it",
                                          "Press \"S\" for changing or another key for not changing"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(t.row(12 + i), below[static_cast<std::size_t>(i)]);
}

}  // namespace
}  // namespace ofdm
