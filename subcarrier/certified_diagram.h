// The diagram of one channel from phasor sums, with the literal loops'
// decisions, for ofdm-report, which judges every channel in both modes (the
// dialogue's diagram of one channel is the loop itself): the symbol sums come from phasors (two sines per 128 samples
// instead of two per sample), a bound on their distance from the loop's sums
// is carried through the DPSK phase steps or the QAM rotation, and every
// decision taken on the points afterwards (their pixels, angles in whole
// degrees, magnitude ratio and ring bands) is tested against it. When one of
// them could go the other way, the loop runs instead.
// Pure numeric kernel: no console, no files, no analysis state.
#pragma once

#include <optional>
#include <span>

#include "core/numbers.h"
#include "subcarrier/demodulation_kernel.h"

namespace ofdm {

// Symbol sums in work as computeSymbolSumsPhasor leaves them, and how far
// each stored component can lie from computeSymbolSums' (0: no diagram, or
// windows of zeros, where both are exactly 0).
struct SymbolSumsEstimate {
  int symbolCount = 0;  // N
  Ext bound = 0;        // each component, absolute; infinite: no bound
};

// The phasor sums and their bound (symbolSumsBound).
SymbolSumsEstimate estimateSymbolSums(std::span<const Real, kSampleCount> samples, const ToneParams& p,
                                      std::span<Real, kWorkSize> work);

// Runs dpskPhaseSteps or qamRotation on N >= 2 symbol sums in work, each
// component within `bound` of the loop's, and returns the bound on the
// components of the points it leaves; nullopt when a choice inside the step
// (the QAM inner points, the signs that fold them, a vanishing mean
// direction) could differ from the loop's, work then holding the points all
// the same.
std::optional<Ext> certifiedModeStep(std::span<Real, kWorkSize> work, int symbolCount, Ext bound, bool dpskMode);

// Whether analyseManipulationPoints, and, with drawn, the pixels of the
// diagram, decide on the N points in work as they do on any points whose
// components lie within `bound` of them.
bool decisionsCertain(std::span<const Real, kWorkSize> work, int symbolCount, Ext bound, bool dpskMode, bool drawn);

struct FastDiagram {
  int symbolCount = 0;       // N, as demodulate returns it
  bool fromPhasors = false;  // false: the loop's sums were needed
};

// The diagram from phasor sums in work (as estimateSymbolSums left them,
// or a copy): the mode's step when it and the decisions on its points are
// sure to be the loop's, else demodulate itself.
FastDiagram finishDiagram(std::span<const Real, kSampleCount> samples, const ToneParams& p, bool dpskMode,
                          const SymbolSumsEstimate& sums, std::span<Real, kWorkSize> work);

// demodulate with the same N, the same verdict and diagram pixels as the
// loop, and every point component within its bound (far below 1e-9) of the
// loop's. With N below 2 work stays all 0.
FastDiagram demodulateFast(std::span<const Real, kSampleCount> samples, const ToneParams& p, bool dpskMode,
                           std::span<Real, kWorkSize> work);

}  // namespace ofdm
