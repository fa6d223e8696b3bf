#pragma once

// What the file layer's sources (file_io, file_location, file_read,
// file_write) share and do not offer to others.

#include <quillmere/engine/file_io.hpp>

#include <expected>

#include <sys/types.h>

namespace quillmere {

inline std::unexpected<OsError> os_failure(int error_number) {
  return std::unexpected(OsError::from_errno(error_number));
}

// openat(directory, name, flags, mode), tried again when a signal interrupts
// it: the open descriptor, or the OS error of the last try.
[[nodiscard]] std::expected<Descriptor, OsError> open_retrying(int directory, const char* name, int flags,
                                                               mode_t mode = 0);

}  // namespace quillmere
