/*
 * Names errno values, looks up their system text, and builds OsError values that it renders in two
 * forms. from_errno pairs the kind name from os_error_kind_name with the text from strerror_r.
 * invalid_utf8 builds an error with no code. display and debug choose their layout by whether a
 * code is present, so the same error reads differently with or without one.
 */
#include <quillmere/engine/file_io.hpp>

#include <brackfern/contracts/debug_quote.hpp>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace quillmere {
namespace {

// strerror_r comes in a GNU form (returns the text) and an XSI form (fills the
// buffer); these two overloads accept whichever the C library provides.
[[maybe_unused]] const char* strerror_result(const char* text, const char* /*buffer*/) {
  return text;
}
// The XSI form: status 0 means `buffer` was filled; any other status falls back to a fixed text.
[[maybe_unused]] const char* strerror_result(int status, const char* buffer) {
  return status == 0 ? buffer : "Unknown error";
}

// The returned std::string copies the text while `buffer` is still alive. Whichever strerror_r
// form the library has, overload resolution picks the matching strerror_result.
std::string system_message(int error_number) {
  char buffer[256] = {};
  return strerror_result(::strerror_r(error_number, buffer, sizeof buffer), buffer);
}

}  // namespace

// Any number not listed falls to "Uncategorized", and EACCES and EPERM share one name. Every
// listed constant must have a distinct value on the target, or the switch will not compile.
std::string_view os_error_kind_name(int error_number) {
  switch (error_number) {
    case E2BIG:
      return "ArgumentListTooLong";
    case EADDRINUSE:
      return "AddrInUse";
    case EADDRNOTAVAIL:
      return "AddrNotAvailable";
    case EBUSY:
      return "ResourceBusy";
    case ECONNABORTED:
      return "ConnectionAborted";
    case ECONNREFUSED:
      return "ConnectionRefused";
    case ECONNRESET:
      return "ConnectionReset";
    case EDEADLK:
      return "Deadlock";
    case EDQUOT:
      return "FilesystemQuotaExceeded";
    case EEXIST:
      return "AlreadyExists";
    case EFBIG:
      return "FileTooLarge";
    case EHOSTUNREACH:
      return "HostUnreachable";
    case EINTR:
      return "Interrupted";
    case EINVAL:
      return "InvalidInput";
    case EISDIR:
      return "IsADirectory";
    case ELOOP:
      return "FilesystemLoop";
    case ENOENT:
      return "NotFound";
    case ENOMEM:
      return "OutOfMemory";
    case ENOSPC:
      return "StorageFull";
    case ENOSYS:
      return "Unsupported";
    case EMLINK:
      return "TooManyLinks";
    case ENAMETOOLONG:
      return "InvalidFilename";
    case ENETDOWN:
      return "NetworkDown";
    case ENETUNREACH:
      return "NetworkUnreachable";
    case ENOTCONN:
      return "NotConnected";
    case ENOTDIR:
      return "NotADirectory";
    case ENOTEMPTY:
      return "DirectoryNotEmpty";
    case EPIPE:
      return "BrokenPipe";
    case EROFS:
      return "ReadOnlyFilesystem";
    case ESPIPE:
      return "NotSeekable";
    case ESTALE:
      return "StaleNetworkFileHandle";
    case ETIMEDOUT:
      return "TimedOut";
    case ETXTBSY:
      return "ExecutableFileBusy";
    case EXDEV:
      return "CrossesDevices";
    case EINPROGRESS:
      return "InProgress";
    case EACCES:
    case EPERM:
      return "PermissionDenied";
    case EAGAIN:
      return "WouldBlock";  // EWOULDBLOCK is the same number on Linux
    default:
      return "Uncategorized";
  }
}

// The kind's view is copied into an owned string, so the error keeps no reference into the table.
OsError OsError::from_errno(int error_number) {
  return OsError{error_number, std::string(os_error_kind_name(error_number)), system_message(error_number)};
}

// It has no code, so display shows the message alone and debug uses the "Error { ... }" form.
OsError OsError::invalid_utf8() {
  return OsError{std::nullopt, "InvalidData", "stream did not contain valid UTF-8"};
}

// With code 13 and message "m" the result is "m (os error 13)"; without a code it is just "m".
std::string OsError::display() const {
  if (!code) return message;
  return message + " (os error " + std::to_string(*code) + ")";
}

// With a code: "Os { code: 13, kind: PermissionDenied, message: "m" }", with the message quoted by
// debug_quote. Without one: "Error { kind: InvalidData, message: ... }".
std::string OsError::debug() const {
  if (!code) return "Error { kind: " + kind + ", message: " + brackfern::debug_quote(message) + " }";
  return "Os { code: " + std::to_string(*code) + ", kind: " + kind + ", message: " + brackfern::debug_quote(message) +
         " }";
}

}  // namespace quillmere
