// The detection table on recordings of 10 to 30 minutes: the same rule as
// on the short ones, with bursts of up to 2 minutes, more of them, and the
// symbol clock followed over longer stretches.
#include "tests/scan/scan_table.h"

namespace ofdm::test {
namespace {

TEST(ScanLongTable, EveryBurstFoundWithinFiftyMillisecondsNothingSpurious) {
  const std::vector<Case> cases = {{200, 10, 8}, {201, 20, 10}, {202, 30, 12}};
  runTable(cases, true);
}

}  // namespace
}  // namespace ofdm::test
