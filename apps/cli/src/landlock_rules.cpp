#include "confinement_steps.hpp"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zidazavavide {
namespace {

// Landlock rights and flags newer than the oldest kernel headers we build
// with. Their values are the kernel's ABI and never change.
constexpr std::uint64_t kAccessFsRefer = 1ULL << 13;     // ABI 2
constexpr std::uint64_t kAccessFsTruncate = 1ULL << 14;  // ABI 3
constexpr std::uint64_t kAccessFsIoctlDev = 1ULL << 15;  // ABI 5
constexpr std::uint64_t kAccessNetBindTcp = 1ULL << 0;   // ABI 4
constexpr std::uint64_t kAccessNetConnectTcp = 1ULL << 1;
constexpr std::uint64_t kScopeAbstractUnixSocket = 1ULL << 0;  // ABI 6
constexpr std::uint64_t kScopeSignal = 1ULL << 1;
constexpr unsigned kCreateRulesetVersion = 1U << 0;

// The ruleset attribute as the newest ABI we know lays it out; older
// kernels are given only the prefix they know.
struct RulesetAttr {
  std::uint64_t handled_access_fs = 0;
  std::uint64_t handled_access_net = 0;
  std::uint64_t scoped = 0;
};

// The rights that apply to a file rather than a directory: a rule on a file
// may hold no others.
constexpr std::uint64_t kFileRights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                                      LANDLOCK_ACCESS_FS_READ_FILE | kAccessFsTruncate | kAccessFsIoctlDev;

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

#if defined(__NR_landlock_create_ruleset) && defined(__NR_landlock_add_rule) && defined(__NR_landlock_restrict_self)
constexpr bool kHaveLandlockCalls = true;

long create_ruleset(const RulesetAttr* attr, std::size_t size, unsigned flags) {
  return ::syscall(__NR_landlock_create_ruleset, attr, size, flags);
}

// Whether opening a path failed because there is nothing to reach there
// (nothing by that name, or a directory on the way that may not be searched):
// the command's own use of the path then fails the same way.
bool is_unreachable(int error_number) {
  return error_number == ENOENT || error_number == ENOTDIR || error_number == ELOOP || error_number == ENAMETOOLONG ||
         error_number == EACCES;
}

enum class IfMissing { LeaveOut, Fail };

// Grants `file_rights` on `path` as it resolves now (links followed), or
// `directory_rights` beneath it when it is a directory. A path that does not
// resolve, or names nothing a rule can hold (a pipe), is left out unless
// `if_missing` says otherwise: whatever the command does with it fails as it
// always did. Any other failure (out of descriptors, say) is returned.
std::expected<void, quillmere::OsError> add_path_rule(int ruleset, const std::string& path, std::uint64_t file_rights,
                                                      std::uint64_t directory_rights,
                                                      IfMissing if_missing = IfMissing::LeaveOut) {
  const quillmere::Descriptor fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (fd.get() < 0) {
    if (if_missing == IfMissing::LeaveOut && is_unreachable(errno)) return {};
    return std::unexpected(quillmere::OsError::from_errno(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(quillmere::OsError::from_errno(errno));
  landlock_path_beneath_attr rule{};
  rule.allowed_access = S_ISDIR(st.st_mode) ? directory_rights : (file_rights & kFileRights);
  rule.parent_fd = fd.get();
  if (rule.allowed_access == 0) return {};
  if (::syscall(__NR_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0 && errno != EBADFD) {
    return std::unexpected(quillmere::OsError::from_errno(errno));
  }
  return {};
}

// The places a file written atomically at `path` involves: its directory as
// written and the directory of the file it resolves to (an existing device or
// pipe instead: itself, as it is written in place).
std::vector<std::string> write_places(const std::string& path) {
  std::vector<std::string> places{directory_of(path)};
  auto location = quillmere::locate_file(path);
  if (!location) return places;
  struct stat st {};
  if (::fstatat(location->directory.get(), location->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return {location->text()};
  }
  places.push_back(location->directory_text.empty() ? "." : location->directory_text);
  return places;
}

// What the sanitizers need after confinement, in builds that have them:
// LeakSanitizer lists threads and maps in /proc at exit (and attaches to the
// process with ptrace, which the seccomp filter then allows), and a report's
// stack is symbolised in the process from the program's and libraries' files.
std::vector<std::string> sanitizer_read_places() {
#ifdef ZZV_SANITIZE
  std::vector<std::string> places{"/proc", "/usr", "/lib"};
  std::array<char, PATH_MAX> self{};
  const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (length > 0) places.emplace_back(self.data(), static_cast<std::size_t>(length));
  return places;
#else
  return {};
#endif
}
#else
constexpr bool kHaveLandlockCalls = false;
#endif

}  // namespace

#if defined(__NR_landlock_create_ruleset) && defined(__NR_landlock_add_rule) && defined(__NR_landlock_restrict_self)
std::expected<int, quillmere::OsError> apply_landlock(const FilePlaces& places) {
  const int abi = landlock_abi();
  if (abi == 0) return 0;
  const LandlockRights rights = landlock_rights(abi);
  RulesetAttr attr{rights.handled_fs, rights.handled_net, rights.scoped};
  const std::size_t size = abi >= 6   ? sizeof(RulesetAttr)
                           : abi >= 4 ? 2 * sizeof(std::uint64_t)
                                      : sizeof(std::uint64_t);
  const quillmere::Descriptor ruleset(static_cast<int>(create_ruleset(&attr, size, 0)));
  if (ruleset.get() < 0) return std::unexpected(quillmere::OsError::from_errno(errno));

  for (const std::string& path : places.read) {
    if (auto added = add_path_rule(ruleset.get(), path, rights.read_file, rights.read_dir); !added) {
      return std::unexpected(added.error());
    }
  }
  for (const std::string& path : places.write) {
    for (const std::string& place : write_places(path)) {
      if (auto added = add_path_rule(ruleset.get(), place, rights.write_file, rights.write_dir); !added) {
        return std::unexpected(added.error());
      }
    }
  }
  for (const std::string& path : sanitizer_read_places()) {
    if (auto added =
            add_path_rule(ruleset.get(), path, rights.read_file, rights.read_file | rights.read_dir, IfMissing::Fail);
        !added) {
      return std::unexpected(added.error());
    }
  }
  if (::syscall(__NR_landlock_restrict_self, ruleset.get(), 0) != 0) {
    return std::unexpected(quillmere::OsError::from_errno(errno));
  }
  return abi;
}
#else
std::expected<int, quillmere::OsError> apply_landlock(const FilePlaces&) {
  return 0;
}
#endif

LandlockRights landlock_rights(int abi) {
  LandlockRights rights;
  // ABI 1: everything about files and directories but moving them between
  // directories (always refused there) and truncating.
  rights.handled_fs = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;
  if (abi >= 2) rights.handled_fs |= kAccessFsRefer;
  if (abi >= 3) rights.handled_fs |= kAccessFsTruncate;
  if (abi >= 4) rights.handled_net = kAccessNetBindTcp | kAccessNetConnectTcp;
  if (abi >= 5) rights.handled_fs |= kAccessFsIoctlDev;
  if (abi >= 6) rights.scoped = kScopeAbstractUnixSocket | kScopeSignal;

  rights.read_file = LANDLOCK_ACCESS_FS_READ_FILE;
  rights.read_dir = LANDLOCK_ACCESS_FS_READ_DIR;
  // Replacing a file: the temporary is made, written, synced (the directory
  // opened for that too), renamed within the directory, or removed; the lock
  // is made and the state read. Truncating is what writing over a file asks.
  const std::uint64_t truncate = abi >= 3 ? kAccessFsTruncate : 0;
  rights.write_dir = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_DIR |
                     LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_REMOVE_FILE | truncate;
  rights.write_file = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_WRITE_FILE | truncate;
  return rights;
}

int landlock_abi() {
  if constexpr (!kHaveLandlockCalls) return 0;
#ifdef __NR_landlock_create_ruleset
  const long abi = ::syscall(__NR_landlock_create_ruleset, nullptr, 0, kCreateRulesetVersion);
  return abi > 0 && abi <= INT_MAX ? static_cast<int>(abi) : 0;
#else
  return 0;
#endif
}

}  // namespace zidazavavide
