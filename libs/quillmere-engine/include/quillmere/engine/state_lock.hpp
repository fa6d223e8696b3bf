#pragma once

#include <quillmere/engine/file_io.hpp>

#include <chrono>
#include <expected>
#include <string>
#include <utility>
#include <variant>

namespace quillmere {

// The lock was still held by another process when the wait ran out.
struct LockTimedOut {};

// The lock file is there but is not one this program made: something other
// than a regular file, or another user's file (root's aside). Waiting on it
// would hand the lock to whoever put it there.
struct LockNotTrusted {
  std::string lock_path;  // as reached from the state path, for messages
  std::string why;        // "it is not a regular file", "it belongs to another user (uid 1000)"
};

using LockError = std::variant<LockTimedOut, LockNotTrusted, OsError>;

// An exclusive advisory lock (flock) on the sidecar file "<state file>.lock",
// held by every command that may save the node state, from before it loads
// until it has saved or failed. Released when destroyed (and by the kernel if
// the process dies).
//
// The lock belongs to the file, not to one spelling of its path: it is
// opened in the directory the state's location resolved to (locate_file),
// so "b.json" linking to "a.json", "./a.json" and "/abs/a.json" all share
// "/abs/a.json.lock". It is opened relative to that directory's handle and
// never through a link.
class StateLock {
 public:
  static constexpr std::chrono::milliseconds kDefaultWait{10'000};

  // Waits up to `wait` for the lock. The lock file is created (mode 0600) if
  // needed and left in place while the state file exists; when the lock is
  // released and there is no state file, or something else than a file is
  // there (a node init that failed), the lock file goes too. A lock file
  // that is not a regular file of the caller (or of root) is LockNotTrusted
  // at once.
  [[nodiscard]] static std::expected<StateLock, LockError> acquire(const FileLocation& state,
                                                                   std::chrono::milliseconds wait = kDefaultWait);

  StateLock(StateLock&& other) noexcept = default;
  StateLock& operator=(StateLock&& other) noexcept;
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
  ~StateLock();

  // Releases the lock, and removes the lock file if this holder created it:
  // for a command that found no state it could read, so that it leaves
  // nothing behind where the state path led.
  void abandon() noexcept;

  // The name of the lock file of a state file called `state_name`:
  // "<name>.lock", shortened (companion_stem) when that would not fit.
  [[nodiscard]] static std::string lock_name_for(std::string_view state_name);

 private:
  StateLock(Descriptor lock, Descriptor directory, std::string lock_name, std::string state_name, bool created)
      : lock_(std::move(lock)),
        directory_(std::move(directory)),
        lock_name_(std::move(lock_name)),
        state_name_(std::move(state_name)),
        created_(created) {}
  void release() noexcept;

  Descriptor lock_;
  Descriptor directory_;  // where both files are
  std::string lock_name_;
  std::string state_name_;
  bool created_ = false;  // this holder made the lock file
};

}  // namespace quillmere
