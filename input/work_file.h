// The run's work files, Memory.txt (the listing of the prepared samples) and
// tempo.txt (the resampler's new samples): numbers one per line in the
// 23-character scientific format with CR LF, created anew, read back and
// deleted. Behind one small interface with a file implementation and an
// in-memory one, so the analysis and the dialogue can run without a disk.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "core/numbers.h"

namespace ofdm {

inline constexpr const char* kListingFileName = "Memory.txt";
inline constexpr const char* kTempoFileName = "tempo.txt";

class WorkFile {
 public:
  virtual ~WorkFile() = default;
  // Creates the file anew, empty and open for writing. Throws RuntimeError.
  virtual void create() = 0;
  // Appends one number as a line. Throws RuntimeError on a failed write.
  virtual void writeValue(Ext value) = 0;
  // Every line written so far is stored (a full disk shows here).
  virtual void flushWrites() = 0;
  // Ends the writing and reads every number back in order, as the file
  // holds it (rounded to 15 significant digits). Throws RuntimeError.
  virtual std::vector<Real> readBack() = 0;
  // Closes and deletes the file if this run created it. Idempotent.
  virtual void closeAndRemove() noexcept = 0;
  // From a signal handler: unlink only, nothing that allocates or locks.
  virtual void removeOnSignal() const noexcept = 0;
  virtual bool created() const = 0;

  // Creates the file anew with `first` and then `values`, a line each, all
  // stored; the file stays open.
  void write(Real first, std::span<const Real> values);
};

// The file in the working directory. Created by replacing the directory
// entry, never writing through a link planted under its name; read back
// through the descriptor it was written with, never by opening the name
// again, so that whatever has been put in its place (a pipe, a link to a
// device, another file) is neither opened nor read: it is run-time error 2.
// Deleted only while its name still holds the file this run created.
class TextWorkFile : public WorkFile {
 public:
  explicit TextWorkFile(std::string path);
  ~TextWorkFile() override;  // deletes a file it created (safety net)
  TextWorkFile(const TextWorkFile&) = delete;
  TextWorkFile& operator=(const TextWorkFile&) = delete;

  void create() override;
  void writeValue(Ext value) override;
  void flushWrites() override;
  std::vector<Real> readBack() override;
  void closeAndRemove() noexcept override;
  void removeOnSignal() const noexcept override;
  bool created() const override { return created_; }
  const std::string& path() const { return path_; }

 private:
  // The name still holds the file created (by device and inode, not
  // following a link). Safe in a signal handler.
  bool nameIsOurs() const noexcept;
  void closeDescriptors() noexcept;

  std::string path_;
  int fd_ = -1;                // read and write, kept open until the file is deleted
  std::FILE* file_ = nullptr;  // the buffered writing on fd_, owning it
  bool writing_ = false;       // created and not yet read back
  bool created_ = false;
  dev_t device_ = 0;  // identity of the file created
  ino_t inode_ = 0;
};

// The same lines kept in memory, each rounded as the file would hold it.
class MemoryWorkFile : public WorkFile {
 public:
  void create() override;
  void writeValue(Ext value) override;
  void flushWrites() override;
  std::vector<Real> readBack() override;
  void closeAndRemove() noexcept override;
  void removeOnSignal() const noexcept override {}
  bool created() const override { return created_; }

 private:
  std::vector<Real> lines_;
  bool open_ = false;
  bool created_ = false;
};

// Memory.txt: created by the listing stage at every analysis pass, left open
// for the sampling frequency change, deleted at the program end.
class ListingFile : public TextWorkFile {
 public:
  explicit ListingFile(std::string path = kListingFileName) : TextWorkFile(std::move(path)) {}
};

// tempo.txt: created, read back and deleted by the sampling frequency change.
class TempoFile : public TextWorkFile {
 public:
  explicit TempoFile(std::string path = kTempoFileName) : TextWorkFile(std::move(path)) {}
};

// Deletes a work file when the scope it guards is left, however it is left
// (return, key interruption, a thrown RuntimeError).
class WorkFileRemover {
 public:
  explicit WorkFileRemover(WorkFile& file) : file_(file) {}
  ~WorkFileRemover() { file_.closeAndRemove(); }
  WorkFileRemover(const WorkFileRemover&) = delete;
  WorkFileRemover& operator=(const WorkFileRemover&) = delete;

 private:
  WorkFile& file_;
};

// An advisory lock on the working directory for the run's work files, whose
// names are fixed: a second analyser in the same directory would read the
// first one's listing and delete its files. The lock is an flock on the
// directory itself, opened read-only, so nothing is left behind when a
// process is killed: the lock goes with its descriptor.
class WorkDirectoryLock {
 public:
  enum class Outcome {
    Held,      // this process holds the directory's lock
    Busy,      // another process holds it
    Unlocked,  // the directory cannot be opened or locked (no read right,
               // a file system without flock): the run goes on without it
  };
  explicit WorkDirectoryLock(const std::string& directory = ".");
  ~WorkDirectoryLock();
  WorkDirectoryLock(const WorkDirectoryLock&) = delete;
  WorkDirectoryLock& operator=(const WorkDirectoryLock&) = delete;
  Outcome outcome() const { return outcome_; }

 private:
  int fd_ = -1;
  Outcome outcome_ = Outcome::Unlocked;
};

}  // namespace ofdm
