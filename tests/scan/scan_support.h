// Test support for ofdm-scan: a program rendered into a wave file in the
// working directory and scanned in-process.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/scan.h"
#include "tools/synth.h"
#include "tools/synth_program.h"

namespace ofdm::test {

struct Scanned {
  std::vector<nlohmann::json> bursts;
  ScanSummary summary;
};

inline Scanned scanFile(const std::string& path, int workers = 2) {
  Scanned s;
  std::string error;
  auto stream = SampleStream::openFile(path, error);
  if (!stream) {
    s.summary.error = error;
    return s;
  }
  s.summary = scanStream(path, *stream, workers, [&](const nlohmann::json& j) { s.bursts.push_back(j); });
  return s;
}

inline ProgramRecording writeProgram(const std::string& text, const std::string& path) {
  std::string error;
  const auto p = parseSynthProgram(text, error);
  EXPECT_TRUE(p.has_value()) << error;
  if (!p) return {};
  ProgramRecording r = renderSynthProgram(*p);
  writeWav(path, p->rate, r.samples);
  return r;
}

}  // namespace ofdm::test
