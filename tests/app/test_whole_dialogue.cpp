// Whole dialogues through the real stage sequence on a synthesized
// recording: every screen an operator meets from the introduction to the
// end, read at the moment the program waits for a key.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "app/program.h"
#include "tests/support/dialogue.h"
#include "tests/support/recordings.h"
#include "tests/support/temp_dir.h"

namespace ofdm {
namespace {

struct WholeDialogue : test::ScriptedDialogue {
  test::RecordingKeys recorder{console, graphics};
  explicit WholeDialogue(const std::string& keys) {
    keyboard.removeSource(&this->keys);
    keyboard.addSource(&recorder);
    recorder.script(keys);
  }
  // The first wait at or after `from` whose screen holds `text`; -1 if none.
  int waitWith(const std::string& text, int from = 0) const {
    for (std::size_t i = static_cast<std::size_t>(from); i < recorder.waits.size(); ++i) {
      if (recorder.waits[i].text().find(text) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
  }
  const test::RecordingKeys::Wait& wait(int i) const { return recorder.waits.at(static_cast<std::size_t>(i)); }
};

// 8000 Hz, useful part 144, symbol 160, carriers 10..45 on the half grid.
void writeDemoRecording() { test::writeWaveRecording(test::demoLikeRecording(5, 30, 0)); }

TEST(WholeDialogue, FromTheIntroductionThroughDiagramAndSpectrumToTheEnd) {
  test::TempWorkDir dir;
  writeDemoRecording();
  // Y, ENTER at the ACF plot, a key at the report, channel 20, ENTER at the
  // diagram, a key at the verdict, M, a key for the drawing, ENTER at the
  // spectrum, E at the spectrum menu.
  WholeDialogue d("Y\nx20\n\nxMx\nE");
  EXPECT_EQ(runSession(d.analyser), 0);
  EXPECT_FALSE(std::filesystem::exists("Memory.txt"));
  EXPECT_FALSE(std::filesystem::exists("tempo.txt"));

  const AnalysisState& s = *d.state;
  EXPECT_EQ(s.acfLag, 144);
  EXPECT_EQ(s.baudLength, 160);
  EXPECT_DOUBLE_EQ(s.deltaF, 8000.0 / 144);
  EXPECT_EQ(s.channelShift, 0.5);
  EXPECT_EQ(s.firstChannel, 10);
  EXPECT_EQ(s.lastChannel, 45);

  const int prompt = d.waitWith("For manipul. diagram observing put the number of channel");
  ASSERT_GE(prompt, 0);
  EXPECT_EQ(d.wait(prompt).rows[1], " For manipul. diagram observing put the number of channel");
  EXPECT_EQ(d.wait(prompt).rows[2], "     it must be the number from range  10... 45");
  EXPECT_EQ(d.wait(prompt).rows[3], "");

  // The diagram: a graphic screen after the channel was typed.
  const int diagram = prompt + 3;
  EXPECT_TRUE(d.wait(diagram).graphics);

  const int verdict = d.waitWith("The program supposes the phase diagram quality is quite good", diagram);
  ASSERT_GE(verdict, 0) << d.wait(diagram + 1).text();
  EXPECT_FALSE(d.wait(verdict).graphics);

  const int menu = d.waitWith("For detail observing You can:                                1-st MENU", verdict);
  ASSERT_GE(menu, 0);

  const int spectrumEnd = d.waitWith("The end of long spectrum analysis", menu);
  ASSERT_GE(spectrumEnd, 0);
  EXPECT_EQ(d.wait(spectrumEnd).rows[3], " The end of long spectrum analysis");
  EXPECT_EQ(d.wait(spectrumEnd).rows[4], " Press any key for spectrum drawing");
  EXPECT_TRUE(d.wait(spectrumEnd + 1).graphics);

  const int spectrumMenu = d.waitWith("You can:                                        2-nd MENU", spectrumEnd);
  ASSERT_GE(spectrumMenu, 0);
  EXPECT_EQ(s.spectrumSampleCount, 610);  // 10 x Round(3400 / 55.56)
}

TEST(WholeDialogue, MenusGoRoundOnAConstantStack) {
  test::TempWorkDir dir;
  writeDemoRecording();
  // Thousands of unlisted keys at the diagram menu, then the spectrum, back
  // to the diagram menu through the spectrum menu, QAM, and the end at the
  // verdict screen.
  WholeDialogue d("Y\nx20\n\nx" + std::string(5000, 'z') + "Mx\nBQ20\n\nE");
  EXPECT_EQ(runSession(d.analyser), 0);
  EXPECT_FALSE(d.state->dpskMode);
  const int back = d.waitWith(" You can:                                1-st MENU");
  ASSERT_GE(back, 0);
  // Every question of the first menu, the thousands of refused keys and the
  // return through the spectrum menu included, is asked with the stack
  // where it stood the first time: nothing recursed.
  std::set<std::uintptr_t> menuStack;
  int menuWaits = 0;
  for (const auto& w : d.recorder.waits) {
    if (w.text().find("1-st MENU") == std::string::npos) continue;
    menuStack.insert(w.stackAt);
    ++menuWaits;
  }
  EXPECT_GT(menuWaits, 5000);
  EXPECT_EQ(menuStack.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists("Memory.txt"));
}

TEST(WholeDialogue, DetailViewAndBackQuestion) {
  test::TempWorkDir dir;
  writeDemoRecording();
  WholeDialogue d("Y\nx20\n\nxMx\nD300\n\nBNx");
  // The back question's B leads to the diagram menu, whose N shows the detail
  // point as the old channel number; the script ends there (read error).
  EXPECT_EQ(runSession(d.analyser), 100);
  const int detail = d.waitWith("For this viewing put the number of any inside samples");
  ASSERT_GE(detail, 0);
  const int backQuestion = d.waitWith("For go back press \"B\", for exit - any other key", detail);
  ASSERT_GE(backQuestion, 0);
  EXPECT_TRUE(d.wait(backQuestion - 1).graphics);  // the detail view waited for ENTER
  EXPECT_EQ(d.waitWith("The old channel number was 300 put the new number", backQuestion),
            static_cast<int>(d.recorder.waits.size()) - 1);
  EXPECT_FALSE(std::filesystem::exists("Memory.txt"));
}

// The symbol number prompt offers 1 to 7850 div 160 - 1 = 48 whatever the
// first edge; the last symbol's spectrum is computed and drawn.
TEST(WholeDialogue, SpectrumOfTheLastSymbolOffered) {
  test::TempWorkDir dir;
  writeDemoRecording();
  WholeDialogue d("Y\nx20\n\nxMx\nC48\nx\nE");
  EXPECT_EQ(runSession(d.analyser), 0);
  const int prompt = d.waitWith("The old boad number was   0,");
  ASSERT_GE(prompt, 0);
  EXPECT_EQ(d.wait(prompt).rows[2], "  put the new number from 1... 48");
  EXPECT_EQ(d.state->spectrumBaudNumber, 48);
  const int spectrumEnd = d.waitWith("The end of long spectrum analysis", prompt);
  ASSERT_GE(spectrumEnd, 0);
  EXPECT_TRUE(d.wait(spectrumEnd + 1).graphics);
  EXPECT_GE(d.waitWith("You can:                                        2-nd MENU", spectrumEnd), 0);
  EXPECT_FALSE(std::filesystem::exists("Memory.txt"));
}

}  // namespace
}  // namespace ofdm

namespace ofdm {
namespace {

TEST(WholeDialogue, SamplingFrequencyChangeRunsTheWholeAnalysisAgain) {
  test::TempWorkDir dir;
  writeDemoRecording();
  // ... at the first menu: S, S to confirm (the diagram is good), 9600 Hz;
  // then the second pass: ENTER at the plot, keys at the remarks or report.
  // The script ends at the second channel prompt (a read error there).
  WholeDialogue d("Y\nx20\n\nxSS9600\n\nxx");
  EXPECT_EQ(runSession(d.analyser), 100);
  const AnalysisState& s = *d.state;
  EXPECT_EQ(s.samplingFrequency, 9600);
  EXPECT_EQ(s.samplingIteration, 1);
  EXPECT_EQ(s.baudLength, 192);         // 20 ms at the new rate
  EXPECT_EQ(s.initialBaudLength, 160);  // the first reliable measurement stays
  EXPECT_TRUE(s.dpskMode);
  const int prompt = d.waitWith("Now the sampling frequency will be change");
  ASSERT_GE(prompt, 0);
  EXPECT_EQ(d.wait(prompt).rows[3], "The old sampling frequency was   8000.00 Hz");
  EXPECT_EQ(d.wait(prompt).rows[6], "   the frequency difference between subcarrier is near  55.556 Hz,");
  EXPECT_EQ(d.wait(prompt).rows[8], "   the error of this values is about  0.35 %");
  // The second pass: its ACF plot, report and channel prompt, no introduction.
  const int plot = prompt + 5;
  EXPECT_TRUE(d.wait(plot).graphics);
  EXPECT_GE(d.waitWith("  Boad long=  192 samples or  20.000 msec", plot), 0);
  EXPECT_GE(d.waitWith("For manipul. diagram observing put the number of channel", plot), 0);
  EXPECT_EQ(d.waitWith("If such file already exist then press \"Y\" key", 1), -1);
  EXPECT_FALSE(std::filesystem::exists("tempo.txt"));
  EXPECT_FALSE(std::filesystem::exists("Memory.txt"));
}

}  // namespace
}  // namespace ofdm

namespace ofdm {
namespace {

// The same dialogue with both work files in memory: no file is written and
// the resampled recording is the same number for number.
TEST(WholeDialogue, WorkFilesInMemoryGiveTheSameResampledRecording) {
  test::TempWorkDir dir;
  writeDemoRecording();
  const std::string keys = "Y\nx20\n\nxSS9600\n\nxx";
  WholeDialogue disk(keys);
  EXPECT_EQ(runSession(disk.analyser), 100);

  WholeDialogue memory(keys);
  MemoryWorkFile listing;
  MemoryWorkFile tempo;
  Analyser a{*memory.state, memory.console, memory.graphics, listing};
  a.tempo = &tempo;
  bool listed = false;
  a.afterStage = [&](std::string_view) { listed = listed || std::filesystem::exists(kListingFileName); };
  EXPECT_EQ(runSession(a), 100);
  EXPECT_FALSE(listed);
  EXPECT_EQ(memory.state->samplingFrequency, 9600);
  for (int i = 1; i <= kSampleCount; ++i) ASSERT_EQ(memory.state->samples[i], disk.state->samples[i]) << i;
  EXPECT_EQ(memory.state->baudLength, disk.state->baudLength);
}

}  // namespace
}  // namespace ofdm
