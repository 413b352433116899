#include "subcarrier/spacing_search.h"

#include "core/analyser.h"

namespace ofdm {

void searchDeltaF(Analyser& /*a*/) {}

}  // namespace ofdm
