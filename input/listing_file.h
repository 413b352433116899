// The sample listing `Memory.txt`: created (replacing the directory entry,
// never writing through a link), left open for the run, re-read by the
// sampling frequency change, closed and deleted at the program end.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "core/numbers.h"

namespace ofdm {

inline constexpr const char* kListingFileName = "Memory.txt";

class ListingFile {
 public:
  explicit ListingFile(std::string path = kListingFileName);
  ~ListingFile();  // closes and deletes a file it created (safety net)
  ListingFile(const ListingFile&) = delete;
  ListingFile& operator=(const ListingFile&) = delete;

  // Creates the file anew and writes the frequency and the samples, one
  // 23-character number per line with CR LF; the file stays open.
  // Throws RuntimeError on a failed create or write.
  void write(Real samplingFrequency, std::span<const Real> samples);

  // Closes the file so that every line is on disk and reads it back:
  // first the frequency, then the samples. Throws RuntimeError on failure.
  std::vector<Real> readBack();

  // Closes and deletes the file if this run created it. Idempotent.
  void closeAndRemove();

  // From a signal handler: unlink only, nothing that allocates or locks.
  void removeOnSignal() const noexcept;

  bool created() const { return created_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
  bool created_ = false;
};

}  // namespace ofdm
