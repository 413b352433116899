// What every executable of the project does alike on its command line and
// its standard output: --help and --version, the answer to an argument it
// does not know, and a standard output that must take all that is written
// to it. A tool's own options stay in the tool.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ofdm {

// The version of the project, one for all its executables ("1.0.0").
std::string_view projectVersion();

// "<tool> <version>" with a line break: what --version prints.
std::string versionLine(std::string_view tool);

enum class CommonOption { None, Help, Version };

// "--help" (or "-h") and "--version"; None for every other argument.
CommonOption commonOption(std::string_view arg);

// Prints `text` on standard output and returns the exit code: 0, or 1 when
// the text could not be written (with a message on standard error).
int printAndExit(std::string_view tool, std::string_view text);

// For --help (the usage) and --version (the version line): prints it and
// gives the exit code; nullopt for every other argument.
std::optional<int> answerCommonOption(std::string_view tool, std::string_view arg, std::string_view usage);

// The answer to a command line the tool cannot take: "<tool>: <problem>"
// and the usage on standard error, nothing on standard output. Returns 2,
// the exit code of a bad command line.
int usageError(std::string_view tool, std::string_view problem, std::string_view usage);

// Whether descriptor 1 is open; false with a message on standard error.
// A tool that prints its results asks before any work: with descriptor 1
// closed, the next file it opens would get that number, and its printed
// results would go into that file.
bool standardOutputOpen(std::string_view tool);

// Writes `text` on standard output at once (flushed) and tells whether all
// of it, and all written before it, has arrived; false with "<tool>: cannot
// write to standard output: <reason>" on standard error.
bool writeStandardOutput(std::string_view tool, std::string_view text);

}  // namespace ofdm
