/*
 * Provides an owning wrapper for POSIX descriptors, an openat retried on interruption, and a file
 * identity taken from stat.
 */
#include <quillmere/engine/file_io.hpp>

#include "file_io_internal.hpp"

#include <cerrno>
#include <cstdint>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere {

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    // The descriptor held before is closed before the other's is taken. A moved-from Descriptor
    // holds -1.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

int Descriptor::close() {
  // Leaves -1 behind even when close fails, so the destructor never closes the number twice.
  return ::close(std::exchange(fd_, -1));
}

std::expected<Descriptor, OsError> open_retrying(int directory, const char* name, int flags, mode_t mode) {
  int fd = -1;
  do {
    fd = ::openat(directory, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  // errno is read straight after the last failed try.
  if (fd < 0) return os_failure(errno);
  return Descriptor(fd);
}

FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::int64_t>(st.st_size),
                      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                      static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

}  // namespace quillmere
