// Test support: ofdm-report's command line run in the test's own process,
// its standard output caught and parsed, one JSON object per line.
#pragma once

#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tools/report.h"

namespace ofdm::test {

struct ReportOutput {
  int exitCode = 0;
  std::vector<nlohmann::json> lines;
};

inline ReportOutput runReportCaught(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv{"ofdm-report"};
  for (const std::string& a : arguments) argv.push_back(a.c_str());
  std::ostringstream out;
  std::streambuf* const old = std::cout.rdbuf(out.rdbuf());
  ReportOutput r;
  r.exitCode = runReport(static_cast<int>(argv.size()), argv.data());
  std::cout.rdbuf(old);
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) r.lines.push_back(nlohmann::json::parse(line));
  return r;
}

}  // namespace ofdm::test
