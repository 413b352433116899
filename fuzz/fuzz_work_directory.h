// A fresh working directory for a fuzz process, made on first use and
// removed at its end, so the files of one input never meet those of a run of
// another target or of the tests.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace ofdm::fuzz {

inline const std::filesystem::path& workDirectory() {
  static const std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ofdm-fuzz-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(workDirectory(), ec);
    });
    return std::filesystem::path(tmpl);
  }();
  return dir;
}

}  // namespace ofdm::fuzz
