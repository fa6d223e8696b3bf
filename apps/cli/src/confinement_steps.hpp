#pragma once

// The two mechanisms confine() applies, one source each: the Landlock rules
// (landlock_rules.cpp) and the seccomp filter (seccomp_filter.cpp).

#include "confinement.hpp"

#include <quillmere/engine/file_io.hpp>

#include <expected>

namespace zidazavavide {

// Restricts the file system to `places` and refuses TCP, as far as the
// kernel's Landlock ABI allows. Returns that ABI (0: the kernel has no
// Landlock, nothing was done), or the OS error of a step that failed.
[[nodiscard]] std::expected<int, quillmere::OsError> apply_landlock(const FilePlaces& places);

// Installs the filter on every thread of the process. Returns false where the
// system takes no filter (a kernel without seccomp, an emulator that cannot
// filter its guest's calls), or the OS error of a refusal.
[[nodiscard]] std::expected<bool, quillmere::OsError> apply_seccomp();

}  // namespace zidazavavide
