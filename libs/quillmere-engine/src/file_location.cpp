/*
 * Resolves a path one component at a time through directory descriptors, following symbolic links
 * itself. It yields the last name and an open descriptor of the directory holding it. locate_file
 * walks a queue of components and opens each directory with O_NOFOLLOW. A link's target components
 * are spliced onto the front of the queue, restarting at root when the target is absolute.
 * may_follow_link judges each link before it is followed. The result holds a readable directory
 * descriptor where possible, or the lookup-only one with the open error kept.
 */
#include <quillmere/engine/file_io.hpp>

#include "file_io_internal.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere {
namespace {

// Linux gives up after following this many links in one lookup.
constexpr int kMaxLinksFollowed = 40;

// The components of `path`, in order, without empty ones.
std::deque<std::string> components_of(std::string_view path) {
  // For example, "a//b/" gives "a" and "b".
  std::deque<std::string> parts;
  std::size_t at = 0;
  while (at < path.size()) {
    // A missing slash gives npos, which is clamped to the size so the last component is taken.
    const std::size_t slash = std::min(path.find('/', at), path.size());
    if (slash > at) parts.emplace_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return parts;
}

// O_PATH opens for lookup only, and O_NOFOLLOW refuses a link standing in for the directory.
std::expected<Descriptor, OsError> open_directory_at(int at, const char* name) {
  return open_retrying(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::expected<std::string, OsError> read_link_at(int directory, const std::string& name) {
  std::vector<char> buffer(PATH_MAX + 1);
  // readlinkat writes no terminator, so the returned length bounds the string.
  const ssize_t length = ::readlinkat(directory, name.c_str(), buffer.data(), buffer.size() - 1);
  if (length < 0) return os_failure(errno);
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

}  // namespace

// The caller's own links are always followed. Root follows no other link. Anyone else follows any
// link in a directory that is not world-writable. In a world-writable one, only links owned by the
// directory's owner are followed.
bool may_follow_link(const struct stat& directory, const struct stat& link) {
  const uid_t caller = ::geteuid();
  if (link.st_uid == caller) return true;
  // Whoever may make a link may point it anywhere: root follows its own
  // only, wherever they stand (a user's own directory included).
  if (caller == 0) return false;
  if ((directory.st_mode & S_IWOTH) == 0) return true;
  return link.st_uid == directory.st_uid;
}

std::expected<FileLocation, OsError> locate_file(const std::string& path, LastLink last_link) {
  if (path.empty()) return os_failure(ENOENT);
  const bool absolute = path.front() == '/';
  auto directory = open_directory_at(AT_FDCWD, absolute ? "/" : ".");
  if (!directory) return std::unexpected(std::move(directory.error()));
  std::string directory_text = absolute ? "/" : "";
  std::deque<std::string> todo = components_of(path);
  // "dir/" names the directory itself; "/" the root.
  if (todo.empty()) todo.emplace_back(".");
  // "dir/" becomes "dir" then ".", so the name returned is "." inside dir.
  if (path.back() == '/' && todo.back() != "." && todo.back() != "..") todo.emplace_back(".");
  int links_followed = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    const bool last = todo.empty();
    // A "." is skipped mid-path but kept when last, so there is still a name to return.
    if (part == "." && !last) continue;
    struct stat st {};
    const bool exists = ::fstatat(directory->get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    // Only a missing last component is allowed, so a file still to be created can be located. A
    // missing directory on the way fails.
    if (!exists && !(last && errno == ENOENT)) return os_failure(errno);
    const bool link = exists && S_ISLNK(st.st_mode);
    if (link) {
      struct stat here {};
      if (::fstat(directory->get(), &here) != 0) return os_failure(errno);
      if (!may_follow_link(here, st)) return os_failure(EACCES);
    }
    // The permission check above runs even for a last link that is left unfollowed.
    if (link && !(last && last_link == LastLink::Leave)) {
      // The count covers the whole lookup, not one chain of links.
      if (++links_followed > kMaxLinksFollowed) return os_failure(ELOOP);
      auto target = read_link_at(directory->get(), part);
      if (!target) return std::unexpected(std::move(target.error()));
      if (target->empty()) return os_failure(ENOENT);
      std::deque<std::string> more = components_of(*target);
      if (target->back() == '/' || more.empty()) more.emplace_back(".");
      // A last link pointing at ".." gets "." added, so ".." is opened as a directory step and "."
      // becomes the name.
      if (last && more.back() == "..") more.emplace_back(".");
      todo.insert(todo.begin(), more.begin(), more.end());
      // A relative target continues from the current directory. An absolute one restarts at root
      // and resets the text.
      if (target->front() == '/') {
        directory = open_directory_at(AT_FDCWD, "/");
        if (!directory) return std::unexpected(std::move(directory.error()));
        directory_text = "/";
      }
      continue;
    }
    if (last) {
      FileLocation location;
      location.name = std::move(part);
      location.directory_text = std::move(directory_text);
      // Reading the directory is needed only to sync and list it; a
      // directory the caller may only search is still usable otherwise.
      Descriptor readable(::openat(directory->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (readable.is_open()) {
        location.directory = std::move(readable);
      } else {
        location.directory_open_error = errno;
        location.directory = std::move(*directory);
      }
      struct stat here {};
      if (::fstat(location.directory.get(), &here) != 0) return os_failure(errno);
      // Judged on the directory descriptor actually kept.
      location.world_writable = (here.st_mode & S_IWOTH) != 0;
      return location;
    }
    // Any component before the last that is not a link must be a directory.
    if (!S_ISDIR(st.st_mode)) return os_failure(ENOTDIR);
    auto next = open_directory_at(directory->get(), part.c_str());
    if (!next) return std::unexpected(std::move(next.error()));
    directory = std::move(next);
    // directory_text grows in step with the descriptor, so directory_text plus a name spells a
    // path beside the target.
    directory_text += part + "/";
  }
  return os_failure(ENOENT);  // not reached: the last component returns above
}

// A dangling link counts as present. Any stat failure counts as absent.
bool exists_beside(const FileLocation& location, const std::string& name) {
  struct stat st {};
  return ::fstatat(location.directory.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace quillmere
