#include <quillmere/engine/file_io.hpp>

#include "file_io_internal.hpp"

#include <brackfern/contracts/random.hpp>
#include <brackfern/crypto/content_hash.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace quillmere {
namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::size_t kTemporaryRandomChars = 6;
constexpr std::string_view kRandomChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Writes every piece in order, IOV_MAX pieces per system call at most, and
// resumes after short writes.
std::expected<void, OsError> write_all(int fd, std::span<const std::string_view> pieces) {
  constexpr std::size_t kMaxPiecesPerCall = IOV_MAX;
  std::vector<iovec> batch;
  batch.reserve(std::min(pieces.size(), kMaxPiecesPerCall));
  std::size_t next = 0;
  std::size_t offset_in_next = 0;  // bytes of pieces[next] already written
  while (next < pieces.size()) {
    batch.clear();
    for (std::size_t i = next; i < pieces.size() && batch.size() < kMaxPiecesPerCall; ++i) {
      const std::string_view piece = i == next ? pieces[i].substr(offset_in_next) : pieces[i];
      if (!piece.empty()) batch.push_back(iovec{const_cast<char*>(piece.data()), piece.size()});
    }
    if (batch.empty()) break;
    const ssize_t written = ::writev(fd, batch.data(), static_cast<int>(batch.size()));
    if (written < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    auto remaining = static_cast<std::size_t>(written);
    while (next < pieces.size() && remaining >= pieces[next].size() - offset_in_next) {
      remaining -= pieces[next].size() - offset_in_next;
      offset_in_next = 0;
      ++next;
    }
    offset_in_next += remaining;
  }
  return {};
}

// Makes the rename itself durable.
std::expected<void, OsError> sync_directory(const FileLocation& location) {
  if (location.directory_open_error != 0) return os_failure(location.directory_open_error);
  if (::fsync(location.directory.get()) != 0 && errno != EINVAL) return os_failure(errno);
  return {};
}

std::expected<Descriptor, OsError> open_at(const FileLocation& location, int flags) {
  return open_retrying(location.directory.get(), location.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
}

// Whether a secret may go into a file of this owner: the caller's or
// root's. Whoever else made it would read the secret out of it.
bool may_hold_a_secret(const struct stat& file) {
  return file.st_uid == ::geteuid() || file.st_uid == 0;
}

// Plain truncate-and-write, for targets that are not regular files. A secret
// goes only into one that may hold it, judged on what was opened: a pipe
// swapped in since it was looked at is refused before any byte is written.
std::expected<void, OsError> write_in_place(const FileLocation& location, std::span<const std::string_view> pieces,
                                            bool secret) {
  auto file = open_at(location, O_WRONLY | O_TRUNC | O_NOCTTY);
  if (!file) return std::unexpected(std::move(file.error()));
  if (secret) {
    struct stat opened {};
    if (::fstat(file->get(), &opened) != 0) return os_failure(errno);
    if (!may_hold_a_secret(opened)) return os_failure(EACCES);
  }
  if (auto written = write_all(file->get(), pieces); !written) return written;
  if (file->close() != 0) return os_failure(errno);
  return {};
}

// A fresh temporary beside the target, created exclusively with mode 0600,
// so a secret is never readable by others, not even briefly.
std::expected<std::pair<Descriptor, std::string>, OsError> create_temporary(const FileLocation& location) {
  const std::string prefix = temporary_name_prefix(location.name);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::array<std::uint8_t, kTemporaryRandomChars> random{};
    if (auto filled = brackfern::fill_random(random); !filled) return os_failure(filled.error());
    std::string name = prefix;
    for (const std::uint8_t byte : random) name.push_back(kRandomChars[byte % kRandomChars.size()]);
    Descriptor file(
        ::openat(location.directory.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.is_open()) return std::pair{std::move(file), std::move(name)};
    if (errno != EEXIST && errno != EINTR) return os_failure(errno);
  }
  return os_failure(EEXIST);
}

// Whether the name still holds the file that was read, unchanged.
std::expected<void, OsError> check_expectation(const FileLocation& location, const WriteExpectation& expectation) {
  if (!expectation.unchanged) return {};
  struct stat now {};
  if (::fstatat(location.directory.get(), location.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      identity_of(now) != *expectation.unchanged) {
    return std::unexpected(file_changed_error());
  }
  return {};
}

}  // namespace

std::string companion_stem(std::string_view name, std::size_t extra_bytes) {
  if (name.size() + extra_bytes <= kMaxFileNameBytes) return std::string(name);
  constexpr std::size_t kHashDigits = 16;
  const std::size_t room = kMaxFileNameBytes - kHashDigits - 1;  // for the kept bytes and the extra ones
  std::size_t keep = extra_bytes < room ? room - extra_bytes : 0;
  // Never cut a character in two: back up to the start of one.
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  const std::string digest = brackfern::blake3_hash(name).to_hex();
  return std::string(name.substr(0, keep)) + "~" + digest.substr(0, kHashDigits);
}

std::string temporary_name_prefix(std::string_view name) {
  return "." + companion_stem(name, 1 + kTemporaryMark.size() + kTemporaryRandomChars) + std::string(kTemporaryMark);
}

OsError file_changed_error() {
  return OsError{std::nullopt, "Other", "the file changed after it was read; nothing was written"};
}

std::expected<std::size_t, OsError> remove_stale_temporaries(const FileLocation& location) {
  // A directory the caller may search but not list has nothing it can sweep.
  if (location.directory_open_error != 0) return 0;
  const std::string prefix = temporary_name_prefix(location.name);
  // The listing gets a descriptor of its own, handed to the listing once it
  // is open: closedir closes it.
  Descriptor listed(::openat(location.directory.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listed.is_open()) return os_failure(errno);
  const auto close_directory = [](DIR* open) { ::closedir(open); };
  const std::unique_ptr<DIR, decltype(close_directory)> directory(::fdopendir(listed.get()), close_directory);
  if (!directory) return os_failure(errno);
  listed.release();
  const auto is_random_char = [](char c) { return kRandomChars.find(c) != std::string_view::npos; };
  const int at = location.directory.get();
  std::size_t removed = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(directory.get());
    if (entry == nullptr) {
      if (errno != 0) return os_failure(errno);
      return removed;
    }
    const std::string_view name(entry->d_name);
    if (name.size() != prefix.size() + kTemporaryRandomChars || !name.starts_with(prefix)) continue;
    if (!std::ranges::all_of(name.substr(prefix.size()), is_random_char)) continue;
    struct stat st {};
    if (::fstatat(at, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (::unlinkat(at, entry->d_name, 0) == 0) ++removed;
  }
}

namespace detail {

std::expected<void, WriteError> write_file_atomically(const FileLocation& location,
                                                      std::span<const std::string_view> pieces, FileSecrecy secrecy,
                                                      const WriteExpectation& expectation,
                                                      const BeforeRename& before_rename) {
  const auto failed = [](OsError error) { return std::unexpected(WriteError{std::move(error), false}); };
  struct stat existing {};
  const bool exists = ::fstatat(location.directory.get(), location.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) return failed(OsError::from_errno(errno));
  if (auto expected = check_expectation(location, expectation); !expected) return failed(expected.error());
  // A link put there since the path was located is never followed.
  if (exists && S_ISLNK(existing.st_mode)) return failed(OsError::from_errno(ELOOP));
  if (exists && S_ISDIR(existing.st_mode)) return failed(OsError::from_errno(EISDIR));
  const bool secret = secrecy == FileSecrecy::Secret;
  // A device or a pipe is written into, never replaced by a regular file;
  // another user's pipe never gets a secret (nor waits for a reader first).
  if (exists && !S_ISREG(existing.st_mode)) {
    if (secret && !may_hold_a_secret(existing)) return failed(OsError::from_errno(EACCES));
    if (auto written = write_in_place(location, pieces, secret); !written) return failed(written.error());
    return {};
  }
  if (exists) {
    // Another user's file where anyone may create names may have been put
    // there to be written into; a secret never goes there.
    if (secret && location.world_writable && !may_hold_a_secret(existing)) {
      return failed(OsError::from_errno(EACCES));
    }
    // A rename needs only the directory's permission; writing into the
    // file needs the file's. Ask for the latter, as writing in place would
    // (root passes, a read-only file refuses everyone else).
    auto writable = open_at(location, O_WRONLY | O_NOCTTY | O_NONBLOCK);
    if (!writable) return failed(writable.error());
  }
  const mode_t mode = secret   ? mode_t{0600}
                      : exists ? mode_t{existing.st_mode & 07777}
                               : mode_t{mode_t{0666} & ~current_umask()};

  auto temporary = create_temporary(location);
  if (!temporary) return failed(temporary.error());
  auto& [file, temporary_name] = *temporary;
  const int at = location.directory.get();
  auto fail = [&](OsError error) {
    ::unlinkat(at, temporary_name.c_str(), 0);
    return failed(std::move(error));
  };
  if (exists && !secret) {
    // A public file keeps its owner too where we may (root, or its owner).
    [[maybe_unused]] const int ignored = ::fchown(file.get(), existing.st_uid, existing.st_gid);
  }
  if (::fchmod(file.get(), mode) != 0) return fail(OsError::from_errno(errno));
  if (auto written = write_all(file.get(), pieces); !written) return fail(written.error());
  if (::fsync(file.get()) != 0) return fail(OsError::from_errno(errno));
  if (file.close() != 0) return fail(OsError::from_errno(errno));
  if (before_rename) {
    if (auto hook = before_rename(location.directory_text + temporary_name); !hook) return fail(hook.error());
  }
  // Checked again as late as can be: the file may have changed while the
  // new content was being written.
  if (auto expected = check_expectation(location, expectation); !expected) return fail(expected.error());
  if (::renameat(at, temporary_name.c_str(), at, location.name.c_str()) != 0) return fail(OsError::from_errno(errno));
  if (auto synced = sync_directory(location); !synced) return std::unexpected(WriteError{synced.error(), true});
  return {};
}

}  // namespace detail

std::expected<void, WriteError> write_file_atomically(const FileLocation& location,
                                                      std::span<const std::string_view> pieces, FileSecrecy secrecy,
                                                      const WriteExpectation& expectation) {
  return detail::write_file_atomically(location, pieces, secrecy, expectation, nullptr);
}

std::expected<void, WriteError> write_file_atomically(const std::string& path, std::span<const std::string_view> pieces,
                                                      FileSecrecy secrecy) {
  auto location = locate_file(path);
  if (!location) return std::unexpected(WriteError{std::move(location.error()), false});
  return detail::write_file_atomically(*location, pieces, secrecy, {}, nullptr);
}

std::expected<void, WriteError> write_file_atomically(const std::string& path, std::string_view bytes,
                                                      FileSecrecy secrecy) {
  return write_file_atomically(path, std::span<const std::string_view>(&bytes, 1), secrecy);
}

}  // namespace quillmere
