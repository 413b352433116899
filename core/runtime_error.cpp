/*
 * Groups related errno values under one error code each; unlisted ones yield the caller's
 * fallback.
 */
#include "core/runtime_error.h"

#include <cerrno>

namespace ofdm {

int errorCodeFromErrno(int err, int fallback) {
  switch (err) {
    case ENOENT:
      return error_code::kFileNotFound;
    case ENOTDIR:
      return error_code::kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    // Opening a directory for writing gives EISDIR, reported as code 5.
    case EISDIR:
      return error_code::kAccessDenied;
    default:
      return fallback;
  }
}

}  // namespace ofdm
