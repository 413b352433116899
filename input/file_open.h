// Opening a recording file: the one place of the input folder that opens a
// file by its name for reading.
#pragma once

#include <cstdio>
#include <string>

namespace ofdm {

// Opens `path` read-only when it names a regular file (a directory or a
// device of that name is not a recording); nullptr otherwise.
std::FILE* openRegularFileForReading(const std::string& path);

}  // namespace ofdm
