/*
 * Resolves a state path to one absolute name by running the directory through realpath and
 * appending the file name. lock_path_for builds the lock file's path from that name. When
 * resolution fails, it falls back to the path as written.
 */
#include <quillmere/engine/testing/state_paths.hpp>

#include <quillmere/engine/state_lock.hpp>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace quillmere {

std::expected<std::string, OsError> canonical_file_path(const std::string& path) {
  auto location = locate_file(path);
  if (!location) return std::unexpected(std::move(location.error()));
  // An empty directory part means the current directory.
  const std::string directory = location->directory_text.empty() ? "." : location->directory_text;
  // realpath with a null buffer allocates its result; the unique_ptr frees it with std::free.
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(directory.c_str(), nullptr), &std::free);
  if (!resolved) return std::unexpected(OsError::from_errno(errno));
  const std::string_view text(resolved.get());
  // The root check avoids a double slash: "/" and "a" give "/a", while "/srv/x" and "a" give
  // "/srv/x/a".
  return std::string(text) + (text == "/" ? "" : "/") + location->name;
}

std::string lock_path_for(const std::string& state_path) {
  auto resolved = canonical_file_path(state_path);
  const std::string path = resolved ? *resolved : state_path;
  const auto slash = path.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  // A path with no slash gets the lock name alone, with no directory part.
  return directory + StateLock::lock_name_for(slash == std::string::npos ? path : path.substr(slash + 1));
}

}  // namespace quillmere
