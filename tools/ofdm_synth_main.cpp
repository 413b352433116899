// ofdm-synth: writes an OFDM recording with known parameters and prints them as
// JSON. Only the command-line boundary lives here: parse, generate, write, report;
// the generation itself is in tools/synth.cpp.
#include <signal.h>

#include <cstdio>
#include <exception>
#include <iostream>

#include "tools/synth.h"

int main(int argc, char** argv) {
  // A file size limit (ulimit -f) is a failed write, reported like a full
  // disk, rather than death by SIGXFSZ.
  ::signal(SIGXFSZ, SIG_IGN);
  const ofdm::SynthParse parse = ofdm::parseSynthArgs(argc, argv);
  if (parse.help) {
    std::cout << ofdm::synthUsage();
    return 0;
  }
  if (!parse.command) {
    std::cerr << "ofdm-synth: " << parse.error << "\n"
              << "try 'ofdm-synth --help'\n";
    return ofdm::kSynthExitRefused;
  }
  const ofdm::SynthCommand& cmd = *parse.command;
  const ofdm::SynthResult result = ofdm::synthesize(cmd.options);
  try {
    if (cmd.wave) {
      ofdm::writeWaveFile(cmd.outPath, cmd.options.rate, result.samples, cmd.format, cmd.channels);
    } else {
      ofdm::writeTxt(cmd.outPath, cmd.options.rate, result.samples);
    }
  } catch (const std::exception& e) {
    std::cerr << "ofdm-synth: " << e.what() << "\n";
    return ofdm::kSynthExitRefused;
  }
  std::cout << ofdm::truthJson(result.truth) << "\n";
  return 0;
}
