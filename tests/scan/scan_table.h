// The detection table: seeded long recordings of bursts of several
// waveforms (1 s to 2 min, 5 to 30 dB SNR, pilots, echoes, frequency
// offsets, transmit filter and clipper) separated by noise, speech-like noise, FSK and tones, with fades,
// each scanned and its bursts matched with the ones sent.
#pragma once

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/scan/scan_support.h"
#include "tests/support/temp_dir.h"

namespace ofdm::test {

struct Waveform {
  int rate;
  double useful, prefix;
  const char* carriers;
  bool half;
};

// Waveforms of HF modems' kind: useful lengths from 4 to 32 ms, guards of
// an eighth to a quarter.
inline constexpr Waveform kWaveforms[] = {
    {8000, 144, 16, "10-45", true},   {8000, 256, 32, "8-40", false},   {8000, 100, 12, "8-30", false},
    {8000, 200, 40, "12-50", true},   {8000, 64, 16, "6-20", false},    {8000, 180, 45, "12-40", false},
    {12000, 300, 60, "15-60", false}, {12000, 216, 27, "10-50", true},  {16000, 512, 64, "20-90", true},
    {16000, 288, 72, "12-60", false},
};

struct Case {
  int seed;
  double minutes;
  int bursts;
};

// A program: bursts at random times, interferers and fades between them.
inline std::string program(const Case& c, int rate) {
  std::mt19937 g(static_cast<unsigned>(c.seed));
  std::uniform_real_distribution<double> u(0, 1);
  std::ostringstream p;
  const double length = c.minutes * 60;
  p << "rate " << rate << "\nlength " << length << "\nnoise 300\nseed " << c.seed << "\n";
  // Slots for the bursts, each with room for a gap of at least 3 s.
  const double slot = length / c.bursts;
  for (int b = 0; b < c.bursts; ++b) {
    const double room = slot - 4;
    double duration = b == 0 && c.seed % 3 == 0 ? 0.5 : 1.0 + u(g) * std::min(room - 1, 119.0);
    if (duration > room) duration = room;
    const double at = b * slot + 2 + u(g) * (room - duration);
    std::vector<const Waveform*> usable;
    for (const Waveform& wf : kWaveforms) {
      if (wf.rate == rate) usable.push_back(&wf);
    }
    const Waveform& wf = *usable[g() % usable.size()];
    const double snr = 5 + 25 * u(g);
    p << "ofdm " << at << " " << duration << " useful=" << wf.useful << " prefix=" << wf.prefix
      << " carriers=" << wf.carriers << " half=" << wf.half << " snr=" << snr;
    if (g() % 3 == 0) p << " pilot=" << 4 + g() % 8;
    if (g() % 4 == 0) p << " offset=" << (u(g) - 0.5) * 4;
    if (g() % 5 == 0) p << " echo=1.5";
    // A transmit filter and a clipper on half the bursts, drawn apart so
    // that the rest of the table stays as it was drawn before them.
    std::mt19937 tx(static_cast<unsigned>(c.seed * 7919 + b));
    if (tx() % 2 == 0) p << " filter=1 clip=" << 5 + tx() % 5;
    p << "\n";
    // A fade of a second inside a long burst.
    if (duration > 6 && g() % 2 == 0) p << "fade " << at + duration / 2 << " 1 depth=" << 6 + g() % 14 << "\n";
    // An interferer in the gap after the burst.
    const double gapStart = at + duration + 1, gapEnd = (b + 1) * slot - 1;
    if (gapEnd - gapStart > 1) {
      const char* kinds[] = {"fsk", "tone", "speech"};
      p << kinds[g() % 3] << " " << gapStart << " " << (gapEnd - gapStart) * 0.8 << " level=" << 300 + g() % 1500 << "\n";
    }
  }
  return p.str();
}

struct TableFigures {
  int expected = 0, found = 0, within = 0, spurious = 0;  // within: both edges within 50 ms
};

// The whole table, printed; every burst of 1 s or more is expected found
// with its edges within 50 ms and nothing reported where nothing was sent,
// recording by recording (the caller checks the figures returned too).
inline TableFigures runTable(const std::vector<Case>& cases) {
  TempWorkDir dir;
  int found = 0, expected = 0, spurious = 0, within = 0;
  double worst = 0;
  std::printf("%-5s %-6s %-7s %-7s %-9s %-9s %s\n", "seed", "min", "bursts", "found", "worst ms", "spurious", "snr");
  for (const Case& c : cases) {
    const int rate = c.seed % 5 == 0 ? 12000 : (c.seed % 7 == 0 ? 16000 : 8000);
    const std::string text = program(c, rate);
    const ProgramRecording truth = writeProgram(text, "table.wav");
    const Scanned s = scanFile("table.wav");
    int here = 0, hereExpected = 0, hereSpurious = 0;
    double hereWorst = 0;
    std::string snrs;
    for (const ProgramBurst& b : truth.bursts) {
      const bool mustFind = b.end - b.start >= rate;
      hereExpected += mustFind;
      char buf[16];
      std::snprintf(buf, sizeof buf, "%.0f ", b.snrDb);
      snrs += buf;
      // A burst reported in pieces is found, but its edges are not: each
      // piece has at least one edge inside the burst.
      int pieces = 0;
      double err = 0;
      std::string found;
      for (const auto& j : s.bursts) {
        const long long start = j["start"], end = j["end"];
        if (end <= b.start || start >= b.end) continue;
        ++pieces;
        found += std::to_string(start) + "..." + std::to_string(end) + " ";
        err = std::max(err, 1000.0 * std::max(std::abs(start - b.start), std::abs(end - b.end)) / rate);
      }
      if (mustFind && pieces > 0) {
        ++here;
        within += pieces == 1 && err <= 50.0;
        hereWorst = std::max(hereWorst, err);
        EXPECT_TRUE(pieces == 1 && err <= 50.0) << "seed " << c.seed << " burst at " << b.start << "..." << b.end
                                                << " found " << found << "\n" << text;
      }
    }
    for (const auto& j : s.bursts) {
      const long long start = j["start"], end = j["end"];
      bool overlaps = false;
      for (const ProgramBurst& b : truth.bursts) overlaps = overlaps || (end > b.start && start < b.end);
      hereSpurious += !overlaps;
    }
    EXPECT_EQ(here, hereExpected) << "seed " << c.seed << "\n" << text;
    EXPECT_EQ(hereSpurious, 0) << "seed " << c.seed << "\n" << text;
    std::printf("%-5d %-6.0f %-7d %-7d %-9.1f %-9d %s\n", c.seed, c.minutes, hereExpected, here, hereWorst,
                hereSpurious, snrs.c_str());
    found += here;
    expected += hereExpected;
    spurious += hereSpurious;
    worst = std::max(worst, hereWorst);
  }
  std::printf("all: %d of %d bursts of 1 s or more found, %d with both edges within 50 ms, worst edge %.1f ms, %d spurious\n",
              found, expected, within, worst, spurious);
  std::fflush(stdout);
  return {expected, found, within, spurious};
}

}  // namespace ofdm::test
