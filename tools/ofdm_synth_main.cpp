// ofdm-synth: writes an OFDM recording with known parameters and prints them as
// JSON. Only the command-line boundary lives here: parse, generate, write, report;
// the generation itself is in tools/synth.cpp.
#include <signal.h>

#include <exception>
#include <iostream>
#include <string_view>

#include "app/command_line.h"
#include "tools/synth.h"
#include "tools/synth_program.h"

int main(int argc, char** argv) {
  constexpr std::string_view kTool = "ofdm-synth";
  // A file size limit (ulimit -f) is a failed write, reported like a full
  // disk, rather than death by SIGXFSZ.
  ::signal(SIGXFSZ, SIG_IGN);
  // A long recording composed from a program of bursts and interferers.
  if (const auto status = ofdm::runSynthProgram(argc, argv)) return *status;
  const ofdm::SynthParse parse = ofdm::parseSynthArgs(argc, argv);
  if (parse.help) return ofdm::printAndExit(kTool, ofdm::synthUsage());
  if (parse.version) return ofdm::printAndExit(kTool, ofdm::versionLine(kTool));
  if (!parse.command) {
    if (parse.unknownArgument) return ofdm::usageError(kTool, parse.error, ofdm::synthUsage());
    std::cerr << "ofdm-synth: " << parse.error << "\n"
              << "try 'ofdm-synth --help'\n";
    return ofdm::kSynthExitRefused;
  }
  // The truth goes to standard output: without it the recording is of no
  // use to the caller, so a closed one stops the tool before it writes.
  if (!ofdm::standardOutputOpen(kTool)) return ofdm::kSynthExitOutput;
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
  return ofdm::writeStandardOutput(kTool, ofdm::truthJson(result.truth) + "\n") ? 0 : ofdm::kSynthExitOutput;
}
