#pragma once

// Paths the tests compare against: where the program's companion files of a
// state file end up, spelled as one absolute name.

#include <quillmere/engine/file_io.hpp>

#include <expected>
#include <string>

namespace quillmere {

// One absolute name for the file that `path` names, however it is spelled:
// its directory resolved (links, ".", ".."), then its name. The file itself
// need not exist; its directory must.
[[nodiscard]] std::expected<std::string, OsError> canonical_file_path(const std::string& path);

// The lock file (StateLock) for the state at `state_path`, as an absolute
// path beside the resolved state file. When the path cannot be resolved, the
// same beside the path as written.
[[nodiscard]] std::string lock_path_for(const std::string& state_path);

}  // namespace quillmere
