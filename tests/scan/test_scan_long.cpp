// The detection table on recordings of 10 to 30 minutes: the same rule as
// on the short ones, with bursts of up to 2 minutes, more of them, and the
// symbol clock followed over longer stretches.
#include "tests/scan/scan_table.h"

namespace ofdm::test {
namespace {

std::vector<Case> cases() { return {{200, 10, 8}, {201, 20, 10}, {202, 30, 12}}; }

// Every burst of 1 s or more found with both edges within 50 ms, nothing
// reported where nothing was sent. One burst carries a pilot symbol every
// fifth symbol: their repetition at five symbol lengths (50 ms, beyond the
// useful lengths searched) correlates as strongly as the guards and must
// not count against them.
TEST(ScanLongTable, EveryBurstFoundWithinFiftyMilliseconds) {
  const TableFigures f = runTable(cases());
  EXPECT_EQ(f.spurious, 0);
  EXPECT_EQ(f.found, f.expected);
  EXPECT_EQ(f.within, f.expected);
}

}  // namespace
}  // namespace ofdm::test
