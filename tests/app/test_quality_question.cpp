// The ACF quality remarks between the plots and the symbol length search.
#include <gtest/gtest.h>

#include "app/program.h"
#include "app/stage_sequence.h"
#include "tests/support/dialogue.h"
#include "tests/support/recordings.h"
#include "tests/support/temp_dir.h"

namespace ofdm {
namespace {

TEST(QualityQuestion, RemarksFollowTheFlags) {
  struct Case {
    const char* grade;
    bool clearance, peak, shift;
    std::vector<std::string> screen;  // empty: nothing asked
  };
  const std::string q = "Press \"Q\" for exit or any other key for continue";
  const Case cases[] = {
      {"exellent", true, true, false, {}},
      {"good", false, true, false, {}},
      {"so...so",
       true,
       false,
       false,
       {"", " The searching accuracy is not good", "Very likely the sampling frequency changing will be need", q}},
      {"bad",
       false,
       false,
       true,
       {"", " The searching accuracy is not good", "Very likely the sampling frequency changing will be need",
        "The correlation sampl clearence is not good", "Very likely the spectrum shift existing", q}},
      {"bad",
       true,
       true,
       true,
       {"", " The searching accuracy is not good", "Very likely the spectrum shift existing", q}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.grade);
    test::ScriptedDialogue d;
    d.state->acfGrade = c.grade;
    d.state->acfClearanceGood = c.clearance;
    d.state->acfLocalPeak = c.peak;
    d.state->spectrumShiftSuspected = c.shift;
    d.console.write("left over from the plot");
    d.keys.type("c");
    EXPECT_FALSE(askQualityQuestion(d.analyser));
    d.expectScreen(c.screen);
    EXPECT_EQ(d.console.screen().cursorRow(), c.screen.empty() ? 2 : static_cast<int>(c.screen.size()) + 1);
    // Asked: the key was read. Not asked: it is still waiting.
    EXPECT_EQ(d.console.keyWaiting(), c.screen.empty());
  }
}

TEST(QualityQuestion, QInEitherCaseLeaves) {
  for (const char* key : {"q", "Q"}) {
    test::ScriptedDialogue d;
    d.state->acfGrade = "bad";
    d.keys.type(key);
    EXPECT_TRUE(askQualityQuestion(d.analyser));
  }
}

// A recording whose ACF is graded "bad" (an opposite-sign neighbour near the
// extremum): the key that answers the remarks does not stop the search.
TEST(QualityQuestion, AnswerIsConsumedBeforeTheSearch) {
  test::TempWorkDir dir;
  test::writeWaveRecording(test::demoLikeRecording(7, 25, 400));
  test::ScriptedDialogue d;
  d.answer("Y\rce");  // E at the report ends the run there
  EXPECT_EQ(runSession(d.analyser), 0);
  ASSERT_EQ(d.state->acfGrade, "bad");
  EXPECT_EQ(d.state->baudLength, 160);
  EXPECT_EQ(d.row(10), "  Boad long=  160 samples or  20.000 msec");
}

}  // namespace
}  // namespace ofdm
