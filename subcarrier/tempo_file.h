// The resampler's work file `tempo.txt`: created by replacing the directory
// entry (never writing through a link), written one 23-character number per
// line with CR LF, read back and deleted by the stage that wrote it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "core/numbers.h"

namespace ofdm {

inline constexpr const char* kTempoFileName = "tempo.txt";

class TempoFile {
 public:
  explicit TempoFile(std::string path = kTempoFileName);
  ~TempoFile();  // deletes a file it created (safety net)
  TempoFile(const TempoFile&) = delete;
  TempoFile& operator=(const TempoFile&) = delete;

  // Creates the file anew. Throws RuntimeError on failure.
  void create();
  // Appends one number as a line. Throws RuntimeError on a failed write.
  void writeValue(Ext value);
  // Closes the file so that every line is on disk and reads every number
  // back in order. Throws RuntimeError on failure.
  std::vector<Real> readBack();
  // Closes and deletes the file if it exists. Idempotent.
  void closeAndRemove() noexcept;
  // From a signal handler: unlink only, nothing that allocates or locks.
  void removeOnSignal() const noexcept;

  bool created() const { return created_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
  bool created_ = false;
};

// Deletes the work file when the scope it guards is left, however it is
// left (return, key interruption, a thrown RuntimeError).
class TempoFileRemover {
 public:
  explicit TempoFileRemover(TempoFile& file) : file_(file) {}
  ~TempoFileRemover() { file_.closeAndRemove(); }
  TempoFileRemover(const TempoFileRemover&) = delete;
  TempoFileRemover& operator=(const TempoFileRemover&) = delete;

 private:
  TempoFile& file_;
};

}  // namespace ofdm
