// Stage `analyseManipulation`: sets phaseDiagramGood and diagramScatter from
// the points in work. Shows nothing.
#pragma once

namespace ofdm {

struct Analyser;

void analyseManipulation(Analyser& a);

}  // namespace ofdm
