// The one record through which all stages of the analyser communicate.
// Every field starts at zero, false or the empty text; the start-up sets the
// few that do not. Plain data: no behaviour lives here.
#pragma once

#include <string>

#include "core/numbers.h"

namespace ofdm {

struct AnalysisState {
  // --- recording ---
  OneBasedArray<Real, kSampleCount> samples;  // the recording, in sample units
  Real samplingFrequency = 0;                 // Hz

  // Shared work buffer; its layout belongs to the stage that last filled it.
  OneBasedArray<Real, kWorkSize> work;

  // --- auto-correlation ---
  int acfLength = 0;         // number of ACF points (entry k holds lag k - 1)
  Real acfExtremum = 0;      // signed normalised ACF extremum beyond 4 ms
  int acfExtremumIndex = 0;  // index in work of acfExtremum
  bool acfClearanceGood = false;
  bool acfLocalPeak = false;
  bool spectrumShiftSuspected = false;
  std::string acfGrade;  // "exellent", "good", "so...so" or "bad"

  // --- symbol timing ---
  int acfLag = 0;          // samples: useful symbol length
  int baudSearchFrom = 0;  // samples: shortest candidate symbol length
  int baudCandidateCount = 0;
  int bestBaudCandidate = 0;
  OneBasedArray<int, kEdgeCandidateSize> edgeCandidates;  // best first edge per candidate
  int baudLength = 0;                                     // samples: symbol ("boad") length
  int firstBaudEdge = 0;                                  // sample index of the first symbol edge
  int initialBaudLength = 0;                              // values of the first reliable decision of the run
  int initialFirstBaudEdge = 0;
  int initialAcfLag = 0;

  // --- subcarriers ---
  Real deltaF = 0;        // Hz: subcarrier spacing
  Real channelShift = 0;  // 0.0 or 0.5, grid shift in units of deltaF
  int firstChannel = 0;
  int lastChannel = 0;
  int channelNumber = 0;  // channel of the diagram, or point of the detail view
  bool dpskMode = false;  // true: DPSK evaluation, false: QAM evaluation
  int symbolCount = 0;    // number N of demodulated symbols
  bool phaseDiagramGood = false;
  Real diagramScatter = 0;          // lower is better
  int samplingIteration = 0;        // number of sampling frequency changes
  int spectrumBaudNumber = 0;       // symbol of the long spectrum (0 = first)
  Real smallFrequencyInterval = 0;  // Hz: long spectrum step, deltaF / 10
  int spectrumSampleCount = 0;

  // --- control ---
  bool exitRequested = false;
  char menuKey = 0;
  int graphDriver = 0;
  int graphMode = 0;
  int graphError = 0;
  int plotX = 0;  // pixels
  int plotY = 0;
};

}  // namespace ofdm
