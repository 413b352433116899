// Files the tools write whole (a report page, its pictures, a metadata file):
// into a temporary file beside the target, then renamed into place, so that
// the target holds its old content or the whole new one, never a part.
#pragma once

#include <string>
#include <string_view>

namespace ofdm {

// Writes bytes to path that way. Returns an empty text, or what went wrong
// (the temporary file is then removed). The new file gets the permissions an
// ordinary new file would (0666 less the umask). The signals that end a run
// are held back while the temporary file exists, so no end of the run leaves
// it behind.
std::string writeFileAtomically(const std::string& path, std::string_view bytes);

// For a program with threads of its own: the signals that end a run go to
// one watching thread, which removes the temporary files of writes under way
// and then ends the run by the signal's own default action. Called at the
// start of main, before any other thread exists (threads inherit the mask
// that keeps the signals from them). Without it, the signals are held back
// by the writing thread alone, which suffices while it is the only one.
void watchEndingSignals();

// Whether a file can be created beside path (tried, and removed again): an
// empty text, or the reason.
std::string checkCanWriteBeside(const std::string& path);

}  // namespace ofdm
