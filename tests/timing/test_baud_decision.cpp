// Symbol length decision: the reliability boundary, ties at 1, and the
// warning, fallback note and report screens through the real console.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>

#include "tests/support/dialogue.h"
#include "timing/baud_decision.h"

namespace ofdm {
namespace {

OneBasedArray<Real, kWorkSize> scores(std::initializer_list<Real> values) {
  OneBasedArray<Real, kWorkSize> w;
  int c = 1;
  for (const Real v : values) w[c++] = v;
  return w;
}

// Three scores m / 2^32 whose squares add up exactly (every partial sum fits
// the 64-bit mantissa) to 4 q, where q is an extended value whose square root
// rounds to 0.85L itself: with the best candidate they give r == 0.85L.
constexpr Real kR085a = 0x1.fd56065p-1;
constexpr Real kR085b = 0x1.fc0c4018p-1;
constexpr Real kR085c = 0x1.e9f5a3fp-1;

TEST(BaudDecision, ReliableUpToAndIncludingRExactly085) {
  const auto atLimit = scores({1, kR085a, kR085b, kR085c});
  const BaudDecision d = computeBaudDecision(atLimit.span(), 4);
  EXPECT_EQ(d.candidatesAtOne, 1);
  ASSERT_EQ(d.r, kReliabilityLimit);
  EXPECT_TRUE(d.reliable);

  const auto above = scores({1, kR085a, kR085b, std::nextafter(kR085c, 1.0)});
  const BaudDecision e = computeBaudDecision(above.span(), 4);
  EXPECT_GT(e.r, kReliabilityLimit);
  EXPECT_FALSE(e.reliable);
}

TEST(BaudDecision, TwoCandidatesAtOneAreUnreliableHoweverSmallTheRest) {
  const auto tied = scores({0.1, 1, 0.1, 1, 0.1, 0.1, 0.1, 0.1});
  const BaudDecision d = computeBaudDecision(tied.span(), 8);
  EXPECT_EQ(d.candidatesAtOne, 2);
  EXPECT_FALSE(d.reliable);
  // Only the first `count` entries are candidates.
  EXPECT_EQ(computeBaudDecision(tied.span(), 3).candidatesAtOne, 1);
}

constexpr const char* kChoice = "Press \"E\" for exit or any other key for continue";

struct Pass {
  OneBasedArray<Real, kWorkSize> work;
  int count;
  int best;
  int previousLength = 0;  // baudLength and firstBaudEdge before the pass
  int previousEdge = 0;
};

void setUp(test::ScriptedDialogue& d, const Pass& p) {
  AnalysisState& st = *d.state;
  st.samplingFrequency = 9600;
  st.work = p.work;
  st.baudCandidateCount = p.count;
  st.bestBaudCandidate = p.best;
  st.baudSearchFrom = 254;
  st.acfLag = 225;
  for (int c = 1; c <= kEdgeCandidateSize; ++c) st.edgeCandidates[c] = 70 + c;
  st.baudLength = p.previousLength;
  st.firstBaudEdge = p.previousEdge;
  // What the search left on the screen.
  d.console.clearScreen();
  d.console.moveCursor(2, 2);
  d.console.writeLine("Now let us search the boad long & adges");
}

TEST(DecideBaudLengthStage, ReliablePassReportsBelowTheSearchAndKeepsTheFirstMeasurement) {
  test::ScriptedDialogue d;
  setUp(d, {scores({0.2, 0.5, 1}), 3, 3});
  d.state->exitRequested = true;
  d.keys.type("x");
  decideBaudLength(d.analyser);

  AnalysisState& st = *d.state;
  EXPECT_FALSE(st.exitRequested);
  EXPECT_EQ(st.baudLength, 256);
  EXPECT_EQ(st.firstBaudEdge, 73);
  d.expectScreen({"", " Now let us search the boad long & adges", "", "", "", "", "", "", "",
                  "  Boad long=  256 samples or  26.667 msec", "", " The first boad edge is on    73-th sample", "",
                  kChoice});
  EXPECT_EQ(st.initialBaudLength, 256);
  EXPECT_EQ(st.initialFirstBaudEdge, 73);
  EXPECT_EQ(st.initialAcfLag, 225);

  // A later reliable pass changes the values but not the first measurement.
  setUp(d, {scores({1, 0.5, 0.2}), 3, 1, 256, 73});
  st.acfLag = 200;
  d.keys.type("e");  // lower case stops like E
  decideBaudLength(d.analyser);
  EXPECT_TRUE(st.exitRequested);
  EXPECT_EQ(st.baudLength, 254);
  EXPECT_EQ(st.firstBaudEdge, 71);
  EXPECT_EQ(st.initialBaudLength, 256);
  EXPECT_EQ(st.initialFirstBaudEdge, 73);
  EXPECT_EQ(st.initialAcfLag, 225);
}

TEST(DecideBaudLengthStage, UnreliableWarningShowsTheCountAndEStops) {
  struct Case {
    const char* name;
    Pass pass;
    const char* count;
  };
  const Case cases[] = {
      {"two tied at 1", {scores({0.3, 1, 1}), 3, 2}, " 2"},
      {"one at 1, r above 0.85", {scores({1, 0.99, 0.99, 0.99}), 4, 1}, " 1"},
      {"empty window, no score", {scores({0, 0, 0}), 3, 1}, " 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedDialogue d;
    setUp(d, c.pass);
    d.keys.type("e");
    decideBaudLength(d.analyser);
    EXPECT_TRUE(d.state->exitRequested);
    d.expectScreen({"", "", "", "",
                    std::string(" Operated file can\"t provide high relability of boad long measuring ") + c.count,
                    kChoice});
    EXPECT_EQ(d.state->baudLength, 0);
    EXPECT_EQ(d.state->initialBaudLength, 0);
  }
}

TEST(DecideBaudLengthStage, UnreliablePassKeepsThePreviousValues) {
  test::ScriptedDialogue d;
  setUp(d, {scores({0.3, 1, 1}), 3, 2, 300, 12});
  d.keys.type("cn");
  decideBaudLength(d.analyser);
  EXPECT_FALSE(d.state->exitRequested);
  EXPECT_EQ(d.state->baudLength, 300);
  EXPECT_EQ(d.state->firstBaudEdge, 12);
  EXPECT_EQ(d.row(8), "");
  EXPECT_EQ(d.row(10), "  Boad long=  300 samples or  31.250 msec");
  EXPECT_EQ(d.row(12), " The first boad edge is on    12-th sample");
}

TEST(DecideBaudLengthStage, UnreliableFirstPassUsesTheBestCandidateWithANote) {
  test::ScriptedDialogue d;
  setUp(d, {scores({1, 0.3, 1}), 3, 1});
  d.keys.type("cn");
  decideBaudLength(d.analyser);
  AnalysisState& st = *d.state;
  EXPECT_FALSE(st.exitRequested);
  EXPECT_EQ(st.baudLength, 254);
  EXPECT_EQ(st.firstBaudEdge, 71);
  d.expectScreen({"", "", "", "", " Operated file can\"t provide high relability of boad long measuring  2", kChoice,
                  "", " The values below are the best candidate, not a reliable measurement", "",
                  "  Boad long=  254 samples or  26.458 msec", "", " The first boad edge is on    71-th sample", "",
                  kChoice});
  // Not a reliable measurement: a later reliable pass still records the first.
  EXPECT_EQ(st.initialBaudLength, 0);
  EXPECT_EQ(st.initialFirstBaudEdge, 0);
  EXPECT_EQ(st.initialAcfLag, 0);
}

}  // namespace
}  // namespace ofdm
