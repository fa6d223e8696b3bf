#include "confinement.hpp"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <utility>
#include <variant>

namespace zidazavavide {
namespace {

template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};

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
constexpr bool kHaveLandlockCalls = false;

std::expected<int, quillmere::OsError> apply_landlock(const FilePlaces&) {
  return 0;
}
#endif

// The architecture the filter admits: system calls made through another
// one (a 32-bit entry on a 64-bit kernel) have other numbers and would slip
// past the list, so they kill the process too.
#if defined(__x86_64__) && defined(__ILP32__)
#define ZZV_SECCOMP_ARCH 0  // x32: not a target
#elif defined(__x86_64__)
#define ZZV_SECCOMP_ARCH AUDIT_ARCH_X86_64
#elif defined(__i386__)
#define ZZV_SECCOMP_ARCH AUDIT_ARCH_I386
#elif defined(__aarch64__) && !defined(__AARCH64EB__)
#define ZZV_SECCOMP_ARCH AUDIT_ARCH_AARCH64
#elif defined(__arm__) && !defined(__ARMEB__)
#define ZZV_SECCOMP_ARCH AUDIT_ARCH_ARM
#elif defined(__riscv) && __riscv_xlen == 64
#define ZZV_SECCOMP_ARCH AUDIT_ARCH_RISCV64
#else
#define ZZV_SECCOMP_ARCH 0  // unknown here: no filter rather than a wrong one
#endif

#ifndef SECCOMP_RET_KILL_PROCESS
#define SECCOMP_RET_KILL_PROCESS 0x80000000U
#endif
#ifndef SECCOMP_FILTER_FLAG_TSYNC
#define SECCOMP_FILTER_FLAG_TSYNC 1U
#endif

// The system calls the agent never makes, by their numbers on this
// architecture (each where it exists there).
// clang-format off
constexpr auto kForbiddenCalls = std::to_array<long>({
// running another program
#ifdef __NR_execve
    __NR_execve,
#endif
#ifdef __NR_execveat
    __NR_execveat,
#endif
// sockets, and so the network
#ifdef __NR_socket
    __NR_socket,
#endif
#ifdef __NR_socketpair
    __NR_socketpair,
#endif
#ifdef __NR_socketcall
    __NR_socketcall,
#endif
#ifdef __NR_connect
    __NR_connect,
#endif
#ifdef __NR_bind
    __NR_bind,
#endif
#ifdef __NR_listen
    __NR_listen,
#endif
#ifdef __NR_accept
    __NR_accept,
#endif
#ifdef __NR_accept4
    __NR_accept4,
#endif
// asynchronous calls that would run the others out of the filter's sight
#ifdef __NR_io_uring_setup
    __NR_io_uring_setup,
#endif
#ifdef __NR_io_uring_enter
    __NR_io_uring_enter,
#endif
#ifdef __NR_io_uring_register
    __NR_io_uring_register,
#endif
// other processes' memory and descriptors
#if defined(__NR_ptrace) && !defined(ZZV_SANITIZE)
    __NR_ptrace,  // LeakSanitizer attaches to the process's threads at exit
#endif
#ifdef __NR_process_vm_readv
    __NR_process_vm_readv,
#endif
#ifdef __NR_process_vm_writev
    __NR_process_vm_writev,
#endif
#ifdef __NR_process_madvise
    __NR_process_madvise,
#endif
#ifdef __NR_pidfd_getfd
    __NR_pidfd_getfd,
#endif
#ifdef __NR_kcmp
    __NR_kcmp,
#endif
// mounts, namespaces and the root directory
#ifdef __NR_mount
    __NR_mount,
#endif
#ifdef __NR_umount
    __NR_umount,
#endif
#ifdef __NR_umount2
    __NR_umount2,
#endif
#ifdef __NR_pivot_root
    __NR_pivot_root,
#endif
#ifdef __NR_chroot
    __NR_chroot,
#endif
#ifdef __NR_open_tree
    __NR_open_tree,
#endif
#ifdef __NR_move_mount
    __NR_move_mount,
#endif
#ifdef __NR_fsopen
    __NR_fsopen,
#endif
#ifdef __NR_fsconfig
    __NR_fsconfig,
#endif
#ifdef __NR_fsmount
    __NR_fsmount,
#endif
#ifdef __NR_fspick
    __NR_fspick,
#endif
#ifdef __NR_mount_setattr
    __NR_mount_setattr,
#endif
#ifdef __NR_setns
    __NR_setns,
#endif
#ifdef __NR_unshare
    __NR_unshare,
#endif
#ifdef __NR_open_by_handle_at
    __NR_open_by_handle_at,
#endif
// the kernel itself
#ifdef __NR_init_module
    __NR_init_module,
#endif
#ifdef __NR_finit_module
    __NR_finit_module,
#endif
#ifdef __NR_delete_module
    __NR_delete_module,
#endif
#ifdef __NR_kexec_load
    __NR_kexec_load,
#endif
#ifdef __NR_kexec_file_load
    __NR_kexec_file_load,
#endif
#ifdef __NR_bpf
    __NR_bpf,
#endif
#ifdef __NR_perf_event_open
    __NR_perf_event_open,
#endif
#ifdef __NR_userfaultfd
    __NR_userfaultfd,
#endif
#ifdef __NR_keyctl
    __NR_keyctl,
#endif
#ifdef __NR_add_key
    __NR_add_key,
#endif
#ifdef __NR_request_key
    __NR_request_key,
#endif
#ifdef __NR_iopl
    __NR_iopl,
#endif
#ifdef __NR_ioperm
    __NR_ioperm,
#endif
#ifdef __NR_swapon
    __NR_swapon,
#endif
#ifdef __NR_swapoff
    __NR_swapoff,
#endif
#ifdef __NR_reboot
    __NR_reboot,
#endif
#ifdef __NR_acct
    __NR_acct,
#endif
#ifdef __NR_quotactl
    __NR_quotactl,
#endif
});
// clang-format on

constexpr sock_filter statement(std::uint16_t code, std::uint32_t k) {
  return sock_filter{code, 0, 0, k};
}

constexpr sock_filter jump(std::uint16_t code, std::uint32_t k, std::uint8_t if_true, std::uint8_t if_false) {
  return sock_filter{code, if_true, if_false, k};
}

// The filter: a foreign architecture or a forbidden call kills the
// process; everything else is allowed.
std::vector<sock_filter> seccomp_program() {
  std::vector<sock_filter> program{
      statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      jump(BPF_JMP | BPF_JEQ | BPF_K, ZZV_SECCOMP_ARCH, 1, 0),
      statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
#if defined(__x86_64__)
  // x32 calls share the x86-64 architecture but carry this bit in their number.
  program.push_back(jump(BPF_JMP | BPF_JGE | BPF_K, 0x40000000U, 0, 1));
  program.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
#endif
  for (const long call : kForbiddenCalls) {
    program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call), 0, 1));
    program.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
  }
  program.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  return program;
}

// Installs the filter on every thread of the process. Returns false where the
// system takes no filter (a kernel without seccomp, an emulator that cannot
// filter its guest's calls), or the OS error of a refusal.
std::expected<bool, quillmere::OsError> apply_seccomp() {
  if constexpr (ZZV_SECCOMP_ARCH == 0) return false;
  std::vector<sock_filter> program = seccomp_program();
  const sock_fprog fprog{static_cast<unsigned short>(program.size()), program.data()};
#ifdef __NR_seccomp
  if (::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &fprog) == 0) return true;
  if (errno != ENOSYS && errno != EINVAL) return std::unexpected(quillmere::OsError::from_errno(errno));
#endif
  // An older kernel (or an emulator) without the seccomp call: the prctl
  // form, for this thread only (the program has no other).
  if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog, 0, 0) == 0) return true;
  if (errno == EINVAL || errno == ENOSYS) return false;
  return std::unexpected(quillmere::OsError::from_errno(errno));
}

}  // namespace

FilePlaces file_places_for(const Command& command) {
  return std::visit(Overloaded{
                        [](const NodeInit& c) {
                          return FilePlaces{{}, {c.state}};
                        },
                        [](const NodeStatus& c) {
                          return FilePlaces{{c.state}, {}};
                        },
                        [](const EnrollOffer& c) {
                          return FilePlaces{{c.offer}, {c.state}};
                        },
                        [](const EnrollApprove& c) {
                          return FilePlaces{{}, {c.state}};
                        },
                        [](const EnrollRevoke& c) {
                          return FilePlaces{{}, {c.state}};
                        },
                        [](const BundleApply& c) {
                          return FilePlaces{{c.bundle, c.precheck, c.postcheck}, {c.state}};
                        },
                        [](const AuditShow& c) {
                          return FilePlaces{{c.state}, {}};
                        },
                        [](const AuditVerify& c) {
                          return FilePlaces{{c.state}, {}};
                        },
                        [](const DevCpKeygen& c) {
                          return FilePlaces{{}, {c.out}};
                        },
                        [](const DevCpOffer& c) {
                          return FilePlaces{{c.key}, {c.out}};
                        },
                        [](const DevCpBundle& c) {
                          return FilePlaces{{c.key, c.offer, c.services}, {c.out}};
                        },
                    },
                    command);
}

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

std::expected<void, std::string> prepare_libraries() {
  // The configuration file, the providers it names and the error texts are
  // read now, while files may still be opened; the algorithms are then
  // fetched from memory.
  constexpr std::uint64_t kInit = OPENSSL_INIT_LOAD_CONFIG | OPENSSL_INIT_LOAD_CRYPTO_STRINGS |
                                  OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS;
  if (OPENSSL_init_crypto(kInit, nullptr) != 1) return std::unexpected("OpenSSL could not be initialised");
  // Seeding the generators may read a device where getrandom is missing;
  // drawing from both seeds them now.
  std::array<unsigned char, 16> sample{};
  const bool seeded = RAND_bytes(sample.data(), static_cast<int>(sample.size())) == 1 &&
                      RAND_priv_bytes(sample.data(), static_cast<int>(sample.size())) == 1;
  OPENSSL_cleanse(sample.data(), sample.size());
  if (!seeded) return std::unexpected("OpenSSL's random generator could not be seeded");
  return {};
}

std::expected<Confinement, quillmere::OsError> confine(const FilePlaces& places) {
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return std::unexpected(quillmere::OsError::from_errno(errno));
  Confinement applied;
  auto landlock = apply_landlock(places);
  if (!landlock) return std::unexpected(std::move(landlock.error()));
  applied.landlock_abi = *landlock;
  auto seccomp = apply_seccomp();
  if (!seccomp) return std::unexpected(std::move(seccomp.error()));
  applied.seccomp = *seccomp;
  return applied;
}

CommandResult confine_for(const Command& command) {
  if (auto prepared = prepare_libraries(); !prepared) {
    return text_error("cannot confine the process: " + prepared.error());
  }
  if (auto confined = confine(file_places_for(command)); !confined) {
    return text_error("cannot confine the process: " + confined.error().display());
  }
  return {};
}

}  // namespace zidazavavide
