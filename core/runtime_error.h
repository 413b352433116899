// A failed file or console operation. Thrown where it happens, caught once in
// main, which restores the console, reports "Runtime error <code>" and exits
// with the code.
#pragma once

#include <stdexcept>
#include <string>

namespace ofdm {

namespace error_code {
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kAccessDenied = 5;
inline constexpr int kDiskRead = 100;
inline constexpr int kDiskWrite = 101;
inline constexpr int kFileNotOpen = 103;
inline constexpr int kInvalidNumericFormat = 106;
inline constexpr int kOutOfMemory = 203;
inline constexpr int kUnexpected = 217;  // a failure of no known kind
}  // namespace error_code

class RuntimeError : public std::runtime_error {
 public:
  explicit RuntimeError(int code, const std::string& detail = {})
      : std::runtime_error(detail.empty() ? "Runtime error " + std::to_string(code) : detail), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// Map an errno value of a failed open/create to the run-time error code.
int errorCodeFromErrno(int err, int fallback);

}  // namespace ofdm
