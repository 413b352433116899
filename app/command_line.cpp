#include "app/command_line.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#ifndef OFDM_VERSION
#error "OFDM_VERSION is set by the build from the project's version"
#endif

namespace ofdm {

namespace {

void writeError(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::string_view projectVersion() { return OFDM_VERSION; }

std::string versionLine(std::string_view tool) {
  return std::string(tool) + " " + std::string(projectVersion()) + "\n";
}

CommonOption commonOption(std::string_view arg) {
  if (arg == "--help" || arg == "-h") return CommonOption::Help;
  if (arg == "--version") return CommonOption::Version;
  return CommonOption::None;
}

int printAndExit(std::string_view tool, std::string_view text) { return writeStandardOutput(tool, text) ? 0 : 1; }

std::optional<int> answerCommonOption(std::string_view tool, std::string_view arg, std::string_view usage) {
  switch (commonOption(arg)) {
    case CommonOption::Help:
      return printAndExit(tool, usage);
    case CommonOption::Version:
      return printAndExit(tool, versionLine(tool));
    case CommonOption::None:
      break;
  }
  return std::nullopt;
}

int usageError(std::string_view tool, std::string_view problem, std::string_view usage) {
  writeError(std::string(tool) + ": " + std::string(problem) + "\n" + std::string(usage));
  return 2;
}

bool standardOutputOpen(std::string_view tool) {
  if (::fcntl(1, F_GETFD) != -1 || errno != EBADF) return true;
  writeError(std::string(tool) + ": standard output is closed\n");
  return false;
}

bool writeStandardOutput(std::string_view tool, std::string_view text) {
  // Through the C++ stream, which shares the C stream's buffer (and which a
  // caller may have pointed elsewhere). The reason of a failure is known
  // when it is one of these writes; an earlier one left only its mark in the
  // streams' error state.
  errno = 0;
  std::cout << text;
  std::cout.flush();
  const bool flushed = std::fflush(stdout) == 0;
  const int reason = errno;
  if (flushed && !std::ferror(stdout) && std::cout.good()) return true;
  writeError(std::string(tool) +
             ": cannot write to standard output: " + (reason != 0 ? std::strerror(reason) : "write error") + "\n");
  return false;
}

}  // namespace ofdm
