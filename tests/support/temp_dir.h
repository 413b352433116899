// Test support: every test that touches files runs in its own fresh
// working directory, removed afterwards.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ofdm::test {

// The working directory belongs to the whole process, so relative names given to writeBytes and
// readBytes land in this directory while the object lives.
class TempWorkDir {
 public:
  TempWorkDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ofdm-test-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so tmpl must be writable and afterwards holds the
    // real name.
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
  ~TempWorkDir() {
    std::error_code ec;
    // Step out before deleting; the error_code overloads report failure without throwing from the
    // destructor.
    std::filesystem::current_path(old_, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_, old_;
};

inline void writeBytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(name, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> readBytes(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  // A file that cannot be opened yields an empty vector, just like an empty file.
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Low byte first, keeping only the low 16 bits: -2 becomes FE FF, its two's complement form.
inline void put16(std::vector<std::uint8_t>& b, int v) {
  b.push_back(static_cast<std::uint8_t>(v & 0xFF));
  b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}
inline void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  // Low half first, so 8000 (0x1F40) becomes 40 1F 00 00.
  put16(b, static_cast<int>(v & 0xFFFF));
  put16(b, static_cast<int>(v >> 16));
}
// Copies exactly four characters, without the terminator.
inline void putTag(std::vector<std::uint8_t>& b, const char* t) { b.insert(b.end(), t, t + 4); }

// A 16-bit mono PCM wave file; `extraChunk` (complete with its header) goes
// between the format and the data chunk.
inline std::vector<std::uint8_t> waveFile(std::uint32_t rate, const std::vector<int>& values,
                                          const std::vector<std::uint8_t>& extraChunk = {}) {
  std::vector<std::uint8_t> b;
  putTag(b, "RIFF");
  // Counts what follows this field: 4 for WAVE, 24 for the format chunk, 8 for the data header;
  // three samples alone give 42.
  put32(b, static_cast<std::uint32_t>(36 + extraChunk.size() + 2 * values.size()));
  putTag(b, "WAVE");
  putTag(b, "fmt ");
  put32(b, 16);
  put16(b, 1);
  put16(b, 1);
  put32(b, rate);
  put32(b, rate * 2);
  put16(b, 2);
  put16(b, 16);
  b.insert(b.end(), extraChunk.begin(), extraChunk.end());
  putTag(b, "data");
  put32(b, static_cast<std::uint32_t>(2 * values.size()));
  for (int v : values) put16(b, v);
  return b;
}

}  // namespace ofdm::test
