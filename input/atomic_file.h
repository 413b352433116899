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

// Whether a file can be created beside path (tried, and removed again): an
// empty text, or the reason.
std::string checkCanWriteBeside(const std::string& path);

}  // namespace ofdm
