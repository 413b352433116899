// Normalises the recording in place and writes the listing; no screen output.
#include "input/sample_normalisation.h"

#include "input/normalisation_kernel.h"

namespace ofdm {

void normaliseSamples(Analyser& a) {
  normaliseInPlace(a.state.samples.span());
  a.listing.write(a.state.samplingFrequency, a.state.samples.span());
}

}  // namespace ofdm
