// The detection table: seeded long recordings of bursts of several
// waveforms (1 s to 2 min, 5 to 30 dB SNR, pilots, echoes, frequency
// offsets) separated by noise, speech-like noise, FSK and tones, with fades.
// Every burst of 1 s or more must be found with its start and end within
// 50 ms, and nothing reported where no burst was sent.
#include "tests/scan/scan_table.h"

namespace ofdm::test {
namespace {

// 20 recordings of 1 to 4 minutes (the rule shows on short recordings as on
// long ones; the hour of interferers without OFDM is its own test).
std::vector<Case> cases() {
  std::vector<Case> c;
  for (int i = 0; i < 20; ++i) c.push_back({100 + i, 1.0 + (i % 4), 2 + i % 6});
  return c;
}

// Every burst of 1 s or more found with both edges within 50 ms, nothing
// reported where nothing was sent. One burst is at 5 dB with guards of 12
// samples, whose symbols' guard figures are noisy enough that the run of
// them above half the level ends five symbols late: its end is placed by
// the symbols' power.
TEST(ScanTable, EveryBurstOfASecondFoundWithinFiftyMilliseconds) {
  const TableFigures f = runTable(cases());
  EXPECT_EQ(f.spurious, 0);
  EXPECT_EQ(f.found, f.expected);
  EXPECT_EQ(f.within, f.expected);
}

}  // namespace
}  // namespace ofdm::test
