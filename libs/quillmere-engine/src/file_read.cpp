#include <quillmere/engine/file_io.hpp>

#include "file_io_internal.hpp"

#include <brackfern/contracts/utf8.hpp>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <limits>
#include <string>
#include <utility>

#include <openssl/crypto.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace quillmere {
namespace {

// Opened in the directory the path leads to, every link on the way judged
// as the state's path is; the last link, if any, is followed by the open.
std::expected<Descriptor, OsError> open_for_reading(const std::string& path) {
  auto location = locate_file(path, LastLink::Leave);
  if (!location) return std::unexpected(std::move(location.error()));
  // A pipe blocks here until its writer comes, as `<(...)` needs.
  return open_retrying(location->directory.get(), location->name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
}

OsError too_large(const std::string& path) {
  return OsError{std::nullopt, "FileTooLarge",
                 "input file " + brackfern::to_utf8_lossy(path) + " is larger than " +
                     std::to_string(kMaxInputBytes >> 20) + " MiB, the most an input may hold"};
}

// Reads what is left of `fd` straight into the text, sized from `size_hint`
// (the file's length, or 0 when it has none), up to `limit` bytes; the read
// runs to end of file whatever the length said, so a file that changes size
// (or a device or pipe) still reads whole. More than `limit` bytes is
// EFBIG, found by reading one byte past it.
std::expected<std::string, OsError> read_rest(int fd, std::size_t size_hint, std::size_t limit) {
  std::string bytes;
  std::size_t capacity =
      std::min(size_hint > 0 ? size_hint + 1 : 16384, limit + 1);  // + 1: end of file is seen without growing
  // The buffer is grown without being filled first: only the bytes read are
  // kept, so clearing a file-sized buffer before reading into it is wasted work.
  std::size_t used = 0;
  int failure = 0;
  const auto read_into = [&](char* data, std::size_t size) {
    for (;;) {
      const ssize_t got = ::read(fd, data + used, size - used);
      if (got < 0) {
        if (errno == EINTR) continue;
        failure = errno;  // a directory ends here with EISDIR
        return used;
      }
      if (got == 0) return used;
      used += static_cast<std::size_t>(got);
      if (used == size) return used;
    }
  };
  for (;;) {
    bytes.resize_and_overwrite(capacity, read_into);
    if (failure != 0) return std::unexpected(OsError::from_errno(failure));
    if (used < capacity) break;
    if (used > limit) return std::unexpected(OsError::from_errno(EFBIG));
    capacity = std::min(capacity * 2, limit + 1);
  }
  return bytes;
}

std::size_t regular_file_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return 0;
  return static_cast<std::size_t>(st.st_size);
}

}  // namespace

std::expected<std::string, OsError> read_text_file(const std::string& path) {
  auto file = open_for_reading(path);
  if (!file) return std::unexpected(std::move(file.error()));
  const std::size_t size = regular_file_size(file->get());
  if (size > kMaxInputBytes) return std::unexpected(too_large(path));
  auto text = read_rest(file->get(), size, kMaxInputBytes);
  if (!text && text.error().code == EFBIG) return std::unexpected(too_large(path));
  if (text && !brackfern::is_valid_utf8(*text)) return std::unexpected(OsError::invalid_utf8());
  return text;
}

FileText::FileText(FileText&& other) noexcept
    : owned_(std::move(other.owned_)),
      mapped_(std::exchange(other.mapped_, nullptr)),
      mapped_size_(std::exchange(other.mapped_size_, 0)),
      file_(std::move(other.file_)),
      identity_(other.identity_) {}

FileText& FileText::operator=(FileText&& other) noexcept {
  if (this != &other) {
    FileText old(std::move(*this));
    owned_ = std::move(other.owned_);
    mapped_ = std::exchange(other.mapped_, nullptr);
    mapped_size_ = std::exchange(other.mapped_size_, 0);
    file_ = std::move(other.file_);
    identity_ = other.identity_;
  }
  return *this;
}

FileText::~FileText() {
  if (mapped_ != nullptr) ::munmap(const_cast<char*>(mapped_), mapped_size_);
}

bool FileText::changed() const {
  if (!file_.is_open()) return false;
  struct stat now {};
  return ::fstat(file_.get(), &now) != 0 || identity_of(now) != identity_;
}

void FileText::wipe(std::size_t begin, std::size_t end) {
  end = std::min(end, owned_.size());
  if (mapped_ == nullptr && begin < end) OPENSSL_cleanse(owned_.data() + begin, end - begin);
}

std::expected<FileText, OsError> map_file(const FileLocation& location) {
  auto opened = open_retrying(location.directory.get(), location.name.c_str(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (!opened) return std::unexpected(std::move(opened.error()));
  Descriptor file = std::move(*opened);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return std::unexpected(OsError::from_errno(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(OsError::from_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(OsError{std::nullopt, "InvalidInput", "not a regular file"});
  const auto size = static_cast<std::size_t>(st.st_size);
  // The mapping outlives nothing it needs: the descriptor stays open only
  // to tell later whether the file changed.
  void* mapped = size > 0 ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0) : MAP_FAILED;
  FileText text;
  if (mapped == MAP_FAILED) {
    auto read = read_rest(file.get(), size, std::numeric_limits<std::size_t>::max() / 2);
    if (!read) return std::unexpected(std::move(read.error()));
    text = FileText(std::move(*read));
  } else {
    text.mapped_ = static_cast<const char*>(mapped);
    text.mapped_size_ = size;
  }
  text.identity_ = identity_of(st);
  text.file_ = std::move(file);
  return text;
}

std::expected<FileText, OsError> map_file(const std::string& path) {
  auto location = locate_file(path);
  if (!location) return std::unexpected(std::move(location.error()));
  return map_file(*location);
}

}  // namespace quillmere
