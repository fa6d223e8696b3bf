#include <quillmere/engine/state_lock.hpp>

#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere {
namespace {

constexpr std::string_view kLockSuffix = ".lock";

// Why a lock file with this status is not to be trusted, or "" when it is.
std::string distrust(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return S_ISLNK(st.st_mode) ? "it is a symbolic link" : "it is not a regular file";
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    return "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  }
  return {};
}

// True when the locked descriptor is still the file named `lock_name`: a
// holder that removed the lock file on release may have done so while we
// waited on it, and a lock on a removed file keeps no one else out.
bool still_the_lock_file(int fd, int directory, const std::string& lock_name) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::fstatat(directory, lock_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

std::string StateLock::lock_name_for(std::string_view state_name) {
  return companion_stem(state_name, kLockSuffix.size()) + std::string(kLockSuffix);
}

std::expected<StateLock, LockError> StateLock::acquire(const FileLocation& state, std::chrono::milliseconds wait) {
  const std::string lock_name = lock_name_for(state.name);
  const int directory = state.directory.get();
  const auto not_trusted = [&](std::string why) {
    return std::unexpected(LockError(LockNotTrusted{state.directory_text + lock_name, std::move(why)}));
  };

  // Poll rather than block, so the wait is bounded without signals or threads.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  constexpr std::chrono::milliseconds kPollInterval{25};
  for (;;) {
    // Looked at before opening, so that a file we may not open is still
    // reported for what it is.
    if (struct stat st{}; ::fstatat(directory, lock_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (std::string why = distrust(st); !why.empty()) return not_trusted(std::move(why));
    }
    constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    Descriptor lock;
    bool created = true;
    do {
      lock = Descriptor(::openat(directory, lock_name.c_str(), kFlags | O_CREAT | O_EXCL, 0600));
      if (!lock.is_open() && errno == EEXIST) {
        created = false;
        lock = Descriptor(::openat(directory, lock_name.c_str(), kFlags));
      }
    } while (!lock.is_open() && errno == EINTR);
    if (!lock.is_open() && errno == ELOOP) return not_trusted("it is a symbolic link");
    if (!lock.is_open()) return std::unexpected(LockError(OsError::from_errno(errno)));
    struct stat opened {};
    if (::fstat(lock.get(), &opened) != 0) return std::unexpected(LockError(OsError::from_errno(errno)));
    if (std::string why = distrust(opened); !why.empty()) return not_trusted(std::move(why));
    int error_number = 0;
    do {
      error_number = ::flock(lock.get(), LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    } while (error_number == EINTR);
    if (error_number == 0 && still_the_lock_file(lock.get(), directory, lock_name)) {
      Descriptor own_directory(::fcntl(directory, F_DUPFD_CLOEXEC, 0));
      if (!own_directory.is_open()) return std::unexpected(LockError(OsError::from_errno(errno)));
      return StateLock(std::move(lock), std::move(own_directory), lock_name, state.name, created);
    }
    // Locked, but the holder before us had removed that file: lock the one there now.
    if (error_number == 0) continue;
    if (error_number != EWOULDBLOCK) return std::unexpected(LockError(OsError::from_errno(error_number)));
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(LockError(LockTimedOut{}));
    lock = Descriptor();
    std::this_thread::sleep_for(kPollInterval);
  }
}

void StateLock::release() noexcept {
  if (!lock_.is_open()) return;
  // Without a state file the lock file guards nothing (a node init that
  // failed); remove it while still holding the lock, so that a waiter
  // notices (still_the_lock_file). Lock files are made empty: one with
  // content is another program's file that happens to bear the name, and
  // stays.
  struct stat held {};
  struct stat st {};
  if (::fstat(lock_.get(), &held) == 0 && held.st_size == 0 &&
      (::fstatat(directory_.get(), state_name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))) {
    ::unlinkat(directory_.get(), lock_name_.c_str(), 0);
  }
  // Closing the descriptor releases the flock.
  lock_ = Descriptor();
}

void StateLock::abandon() noexcept {
  if (lock_.is_open() && created_) ::unlinkat(directory_.get(), lock_name_.c_str(), 0);
  release();
}

StateLock& StateLock::operator=(StateLock&& other) noexcept {
  if (this != &other) {
    release();
    lock_ = std::move(other.lock_);
    directory_ = std::move(other.directory_);
    lock_name_ = std::move(other.lock_name_);
    state_name_ = std::move(other.state_name_);
    created_ = other.created_;
  }
  return *this;
}

StateLock::~StateLock() {
  release();
}

}  // namespace quillmere
