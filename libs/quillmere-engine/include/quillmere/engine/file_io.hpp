#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <sys/stat.h>

namespace quillmere {

// An operating-system error as the program reports it. Most carry an errno;
// a few (a file that is not UTF-8) carry only a kind and a message.
struct OsError {
  std::optional<int> code;
  std::string kind;     // NotFound, PermissionDenied, ... ; Uncategorized when unknown
  std::string message;  // the system's error text, e.g. "No such file or directory"

  [[nodiscard]] static OsError from_errno(int error_number);
  [[nodiscard]] static OsError invalid_utf8();  // kind InvalidData, "stream did not contain valid UTF-8"

  // "No such file or directory (os error 2)", or the bare message without a code.
  [[nodiscard]] std::string display() const;
  // Os { code: 2, kind: NotFound, message: "No such file or directory" }, or
  // Error { kind: InvalidData, message: "stream did not contain valid UTF-8" } without a code.
  [[nodiscard]] std::string debug() const;
};

// The errno's kind name (NotFound, PermissionDenied, AlreadyExists, ...).
[[nodiscard]] std::string_view os_error_kind_name(int error_number);

// Owns one open file descriptor and closes it when destroyed.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor();
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool is_open() const { return fd_ >= 0; }
  // Closes now so that a failing close is reported: 0, or -1 with errno set.
  [[nodiscard]] int close();
  // Hands the descriptor to another owner that closes it itself (closedir
  // after fdopendir) and returns it; this one then holds none.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// The most an input document (an offer, a bundle, a report, a services or
// key file) may hold. They come from elsewhere; nothing larger is read.
inline constexpr std::size_t kMaxInputBytes = std::size_t{16} << 20;

// Reads a whole input file of at most kMaxInputBytes; its bytes must be
// valid UTF-8. A regular file, a pipe or a device may be read; past the
// limit the error (kind FileTooLarge) names the file and the limit, and no
// more is read. The path is located as locate_file locates it: a link on
// the way that may_follow_link refuses is EACCES; the last link, if it may
// be followed, is left to the open (so /dev/fd/N works).
[[nodiscard]] std::expected<std::string, OsError> read_text_file(const std::string& path);

// What identifies a file's content as it was read: the file (device and
// inode) and what changes whenever its bytes do (size, modification and
// change times).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
// Whether a link with status `link` in a directory with status `directory`
// may be followed: the caller's own always; for root, no other; for another
// caller, anywhere but in a world-writable directory, and there only when
// the link belongs to the directory's owner (as the kernel's
// fs.protected_symlinks=1 has it in a sticky directory).
[[nodiscard]] bool may_follow_link(const struct stat& directory, const struct stat& link);

// The identity a file's status gives.
[[nodiscard]] FileIdentity identity_of(const struct stat& status);

// The directory a path's file lives in, held open, and the file's name in
// it. Everything done to the file afterwards (reading, locking, writing its
// temporary, renaming, syncing, sweeping) is done relative to `directory`,
// so a link or directory swapped in meanwhile is never followed.
struct FileLocation {
  Descriptor directory;
  std::string name;            // the final component; never "" (may be "." or "..")
  std::string directory_text;  // the directory as reached, for messages ("shared/", "/srv/")
  // 0 when `directory` was opened for reading (needed to sync and list it),
  // else why not: the directory may only be searched.
  int directory_open_error = 0;
  bool world_writable = false;  // others may create and remove names in it
  [[nodiscard]] std::string text() const { return directory_text + name; }
};

// What locate_file does with a link at the path's last component that it
// may follow: follow it by hand like the others, or leave it as the name
// found, for the open to follow (a link the kernel makes up, such as
// /proc/self/fd/N, leads nowhere a path can name).
enum class LastLink { Follow, Leave };

// Finds the file `path` names, as a write to it or a read of it would, but
// following symbolic links by hand under may_follow_link's rule; a link it
// refuses is EACCES, whatever fs.protected_symlinks says. More than 40
// links is ELOOP. The file itself need not exist; its directory must.
[[nodiscard]] std::expected<FileLocation, OsError> locate_file(const std::string& path,
                                                               LastLink last_link = LastLink::Follow);

// Whether anything (a link included, not followed) is called `name` in the
// located file's directory.
[[nodiscard]] bool exists_beside(const FileLocation& location, const std::string& name);

// A whole file's text as it was when read. A regular file is mapped
// read-only straight from the system's file cache: nothing is copied, and
// under memory pressure the system may drop the pages and read them again
// later, where a copy would have to stay resident (or in swap) however large
// the file. An empty file (or one the system will not map) is read into
// memory instead.
//
// While a mapping is held, a page the system cannot read back (an I/O error,
// or the file cut short by someone else) is not an error value but a SIGBUS
// when the page is touched; the program turns that into its error line.
// Bytes another program writes into the file meanwhile show through the
// mapping: changed() tells whether the file is still as it was read.
class FileText {
 public:
  FileText() = default;
  explicit FileText(std::string text) : owned_(std::move(text)) {}
  FileText(FileText&& other) noexcept;
  FileText& operator=(FileText&& other) noexcept;
  FileText(const FileText&) = delete;
  FileText& operator=(const FileText&) = delete;
  ~FileText();

  [[nodiscard]] std::string_view view() const {
    return mapped_ != nullptr ? std::string_view(mapped_, mapped_size_) : std::string_view(owned_);
  }
  [[nodiscard]] bool is_mapped() const { return mapped_ != nullptr; }
  // The file as it was when read (all zero for a text not read from a file).
  [[nodiscard]] const FileIdentity& identity() const { return identity_; }
  // Whether the file read has changed since (its bytes, size or times), as
  // far as the system tells; false for a text not read from a file.
  [[nodiscard]] bool changed() const;
  // Overwrites bytes [begin, end) of a text read into memory, so that a
  // secret in it does not outlive it there. A mapping shows the file itself,
  // which holds the secret anyway; it is left as it is.
  void wipe(std::size_t begin, std::size_t end);

 private:
  friend std::expected<FileText, OsError> map_file(const FileLocation& location);
  std::string owned_;
  const char* mapped_ = nullptr;
  std::size_t mapped_size_ = 0;
  Descriptor file_;
  FileIdentity identity_;
};

// Reads the regular file at `location` as a FileText, whatever its bytes:
// for a reader that proves them valid UTF-8 as it goes. A link put at the
// name since it was located is not followed (ELOOP); anything but a regular
// file (a directory, a device, a pipe) is an error (kind InvalidInput, "not
// a regular file"; a directory is EISDIR).
[[nodiscard]] std::expected<FileText, OsError> map_file(const FileLocation& location);
// The same for a path, located first.
[[nodiscard]] std::expected<FileText, OsError> map_file(const std::string& path);

enum class FileSecrecy {
  Public,  // a new file gets 0666 less the umask; an existing one keeps its mode and owner
  Secret,  // always 0600 and the caller's, whatever was there before
};

// The longest file name a directory entry may hold on the file systems we
// write to.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// A name to build a companion file's name from (a temporary, a lock) that
// adds `extra_bytes` to it: `name` itself when the result fits in
// kMaxFileNameBytes, otherwise a shortened form that does, the same for the
// same name: its leading bytes (cut between UTF-8 characters), "~" and 16 hex
// digits of a hash of the whole name.
[[nodiscard]] std::string companion_stem(std::string_view name, std::size_t extra_bytes);

// The name (without the directory) of the temporaries that writes of a file
// called `name` use, up to the six random characters mkstemp fills in:
// ".<name>.tmp-" for every name that leaves room for them.
[[nodiscard]] std::string temporary_name_prefix(std::string_view name);

// Removes the temporaries that earlier writes of the file at `location`
// left beside it (a killed writer, a failed clean-up): regular files of the
// caller in that directory whose names are exactly such a temporary's. A
// write of the same file that is under way at the same time would lose its
// temporary, so call this only while holding that file's lock. Returns how
// many were removed, or the error of listing the directory.
[[nodiscard]] std::expected<std::size_t, OsError> remove_stale_temporaries(const FileLocation& location);

// Why a write failed. `replaced` is true when the new file is already in
// place and only making that durable (syncing the directory) failed: the new
// content may not survive a power loss, but it is there.
struct WriteError {
  OsError error;
  bool replaced = false;
};

// The refusal to write over a file that changed after it was read (kind
// Other, "the file changed after it was read; nothing was written").
[[nodiscard]] OsError file_changed_error();

// What must still be at the target just before it is replaced, or the write
// is refused (kind Other) and the target left as it is.
struct WriteExpectation {
  // The file as it was read: it must be the same file, unchanged.
  std::optional<FileIdentity> unchanged;
};

// Replaces the file at `location` with `pieces` (consecutive, written with
// as few system calls as they allow) so that the name always holds either
// the old or the new complete content: a temporary file in the same
// directory is written, fsync'd and renamed over the name, then the
// directory is fsync'd. A device or a pipe at the name is written into
// instead. An existing file is replaced only if the caller may write into
// it: otherwise the error is the one writing into it would give (Permission
// denied). A secret is never written over another user's file in a
// world-writable directory (EACCES). On failure before the rename nothing is
// left behind and the old file is intact.
[[nodiscard]] std::expected<void, WriteError> write_file_atomically(const FileLocation& location,
                                                                    std::span<const std::string_view> pieces,
                                                                    FileSecrecy secrecy,
                                                                    const WriteExpectation& expectation = {});
// The same for a path, located first (locate_file), with no expectation.
[[nodiscard]] std::expected<void, WriteError> write_file_atomically(const std::string& path, std::string_view bytes,
                                                                    FileSecrecy secrecy);
[[nodiscard]] std::expected<void, WriteError> write_file_atomically(const std::string& path,
                                                                    std::span<const std::string_view> pieces,
                                                                    FileSecrecy secrecy);

namespace detail {
// The same with a seam for tests: `before_rename` runs after the temporary
// file is complete and synced, just before it replaces the target; an error
// from it aborts the write as any system failure would.
using BeforeRename = std::function<std::expected<void, OsError>(const std::string& temporary_path)>;
[[nodiscard]] std::expected<void, WriteError> write_file_atomically(const FileLocation& location,
                                                                    std::span<const std::string_view> pieces,
                                                                    FileSecrecy secrecy,
                                                                    const WriteExpectation& expectation,
                                                                    const BeforeRename& before_rename);
}  // namespace detail

}  // namespace quillmere
