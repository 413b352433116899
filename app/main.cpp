// ofdm-analyser [--as-recorded]: started in the directory that holds the
// recording. The command line is read before the terminal is touched, so a
// refused one leaves the terminal as it was.
#include <string>
#include <string_view>

#include "app/command_line.h"
#include "app/program.h"

namespace {

constexpr std::string_view kTool = "ofdm-analyser";
constexpr std::string_view kUsage =
    "usage: ofdm-analyser [--as-recorded]\n"
    "Analyses the recording DATAOFDM.WAV or DATAOFDM.TXT of the current\n"
    "directory in a dialogue on the terminal.\n"
    "  --as-recorded  analyse a recording above 20000 Hz at its own rate\n"
    "                 rather than decimated\n"
    "  --help         show this text\n"
    "  --version      show the version\n";

}  // namespace

int main(int argc, char** argv) {
  ofdm::ProgramOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (const std::optional<int> answered = ofdm::answerCommonOption(kTool, arg, kUsage)) return *answered;
    if (arg == "--as-recorded") {
      options.asRecorded = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return ofdm::usageError(kTool, "unknown option " + std::string(arg), kUsage);
    } else {
      return ofdm::usageError(kTool, "unexpected argument '" + std::string(arg) + "'", kUsage);
    }
  }
  return ofdm::runProgram(options);
}
