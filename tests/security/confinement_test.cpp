// The confinement the program applies before a command runs, applied in a
// forked child exactly as the entry applies it (confine_for): what the child
// may still open, and which system calls kill it. Run as root, the child is
// root too: Landlock holds whatever the file permissions would allow.

#include "confinement.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace zidazavavide {
namespace {

namespace fs = std::filesystem;

// A fresh directory with the decoys the child must not reach, removed after.
class ConfinementTest : public ::testing::Test {
 protected:
  // Each test gets its own mkdtemp directory. state/linked.json is an absolute link into target/,
  // so the state's real file lies outside the state's directory. outside/pipe is a FIFO standing
  // for an output written in place.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zzv-confinement-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    for (const char* dir : {"inputs", "state", "target", "outside"}) fs::create_directory(root_ / dir);
    for (const char* file : {"inputs/bundle.json", "inputs/sibling.json", "state/node-state.json", "target/real.json",
                             "outside/decoy.json"}) {
      std::ofstream(root_ / file) << "{}";
    }
    fs::create_symlink(root_ / "target/real.json", root_ / "state/linked.json");
    ASSERT_EQ(::mkfifo((root_ / "outside/pipe").c_str(), 0600), 0);
  }
  void TearDown() override { fs::remove_all(root_); }

  [[nodiscard]] std::string path(const char* name) const { return (root_ / name).string(); }

  fs::path root_;
};

// Runs `body` in a child that confines itself for `command` first, and
// returns the child's wait status. The child is made non-dumpable, as the
// program is, so that a killing signal leaves no core file.
int in_confined_child(const Command& command, const std::function<int()>& body) {
  // The child's exit code is body's result; 100 marks that confine_for itself failed. _exit skips
  // the atexit handlers and stdio flushing inherited from the test process.
  const pid_t child = ::fork();
  if (child == 0) {
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    if (!confine_for(command)) ::_exit(100);
    ::_exit(body());
  }
  // Returns the raw wait status; callers decode it with WIFEXITED or WIFSIGNALED.
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

// What opening a path gives: 0 when it opens, otherwise its errno.
int open_error(const std::string& path, int flags) {
  // The mode only matters with O_CREAT; errno is read right after the failed call, before close
  // can change it.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  ::close(fd);
  // errno values are positive, so 0 can only mean success. The ones expected here, ENOENT 2 and
  // EACCES 13, fit in an exit status.
  return 0;
}

// file_places_for gives each command's read places and write places; for example, BundleApply
// reads the bundle and both checks and writes only the state.
TEST(ConfinementPlaces, EachCommandReachesItsOwnFilesOnly) {
  struct Case {
    Command command;
    FilePlaces places;
  };
  const Case cases[] = {
      {NodeInit{"s.json", {}, false}, {{}, {"s.json"}}},
      {NodeStatus{"s.json"}, {{"s.json"}, {}}},
      {EnrollOffer{"o.json", "s.json"}, {{"o.json"}, {"s.json"}}},
      {EnrollApprove{"s.json", true}, {{}, {"s.json"}}},
      {EnrollRevoke{"s.json"}, {{}, {"s.json"}}},
      {BundleApply{"b.json", "s.json", "pre.json", "post.json"}, {{"b.json", "pre.json", "post.json"}, {"s.json"}}},
      {AuditShow{"s.json"}, {{"s.json"}, {}}},
      {AuditVerify{"s.json"}, {{"s.json"}, {}}},
      {DevCpKeygen{"acme", "k.json"}, {{}, {"k.json"}}},
      {DevCpOffer{"k.json", "node-1", "o.json"}, {{"k.json"}, {"o.json"}}},
      {DevCpBundle{"k.json", "o.json", "node-1", 2, "svc.json", "b.json"},
       {{"k.json", "o.json", "svc.json"}, {"b.json"}}},
  };
  for (const Case& c : cases) {
    // The command's index identifies a failing row.
    SCOPED_TRACE(c.command.index());
    EXPECT_EQ(file_places_for(c.command), c.places);
  }
}

TEST(ConfinementRights, EachLandlockVersionGetsTheRightsItKnows) {
  // These are the Landlock filesystem bits for refer, truncate and ioctl on devices, added in ABI
  // 2, 3 and 5.
  constexpr std::uint64_t kRefer = 1ULL << 13;
  constexpr std::uint64_t kTruncate = 1ULL << 14;
  constexpr std::uint64_t kIoctlDev = 1ULL << 15;
  struct Case {
    int abi;
    std::uint64_t handled_fs;
    std::uint64_t handled_net;
    std::uint64_t scoped;
  };
  // ABI 1 handles the thirteen rights in bits 0 to 12: (1 << 13) - 1 is 0x1FFF.
  const std::uint64_t v1 = (1ULL << 13) - 1;
  // Network rights (3: TCP bind and connect) arrive with ABI 4, scopes (3) with ABI 6. The ABI 9
  // row checks that a newer kernel gets exactly the ABI 6 set.
  const Case cases[] = {
      {1, v1, 0, 0},
      {2, v1 | kRefer, 0, 0},
      {3, v1 | kRefer | kTruncate, 0, 0},
      {4, v1 | kRefer | kTruncate, 3, 0},
      {5, v1 | kRefer | kTruncate | kIoctlDev, 3, 0},
      {6, v1 | kRefer | kTruncate | kIoctlDev, 3, 3},
      {9, v1 | kRefer | kTruncate | kIoctlDev, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.abi);
    const LandlockRights rights = landlock_rights(c.abi);
    EXPECT_EQ(rights.handled_fs, c.handled_fs);
    EXPECT_EQ(rights.handled_net, c.handled_net);
    EXPECT_EQ(rights.scoped, c.scoped);
    // Every right granted is one the ruleset handles; nothing grants
    // running programs, moving files between directories, or devices.
    for (const std::uint64_t granted : {rights.read_file, rights.read_dir, rights.write_dir, rights.write_file}) {
      EXPECT_EQ(granted & ~rights.handled_fs, 0U);
      // Bit 0 is execute. With refer and ioctl on devices, it must not appear in any granted set.
      EXPECT_EQ(granted & (1ULL | kRefer | kIoctlDev), 0U);
    }
    // Only write_dir carries truncate, and only from ABI 3, where the kernel knows it.
    EXPECT_EQ((rights.write_dir & kTruncate) != 0, c.abi >= 3);
  }
}

TEST_F(ConfinementTest, OnlyTheCommandsFilesCanBeOpened) {
  // Without Landlock, every open below would succeed and the expectations would not hold.
  if (landlock_abi() == 0) GTEST_SKIP() << "this kernel has no Landlock";
  // Both checks name a file that does not exist, and the state is reached through its link, so the
  // rules must follow the link to target/.
  const BundleApply bundle_apply{path("inputs/bundle.json"), path("state/linked.json"), path("inputs/missing.json"),
                                 path("inputs/missing.json")};
  const NodeStatus node_status{path("state/node-state.json")};
  const DevCpKeygen keygen_to_pipe{"acme", path("outside/pipe")};
  struct Case {
    const char* what;
    Command command;
    std::string path;
    int flags;
    int error;  // what opening gives in the confined child (0: it opens)
  };
  // Inputs open read-only and only by name. The state's directory takes new files and a directory
  // open for syncing. The lock is created beside the link's target, not beside the link.
  const Case cases[] = {
      {"a named input", bundle_apply, path("inputs/bundle.json"), O_RDONLY, 0},
      {"a missing input", bundle_apply, path("inputs/missing.json"), O_RDONLY, ENOENT},
      {"the named input for writing", bundle_apply, path("inputs/bundle.json"), O_WRONLY, EACCES},
      {"a file beside an input", bundle_apply, path("inputs/sibling.json"), O_RDONLY, EACCES},
      {"a new file beside an input", bundle_apply, path("inputs/new.json"), O_WRONLY | O_CREAT, EACCES},
      {"a decoy elsewhere", bundle_apply, path("outside/decoy.json"), O_RDONLY, EACCES},
      {"a new file elsewhere", bundle_apply, path("outside/new.json"), O_WRONLY | O_CREAT, EACCES},
      {"a directory elsewhere", bundle_apply, path("outside"), O_RDONLY | O_DIRECTORY, EACCES},
      {"the state through its link", bundle_apply, path("state/linked.json"), O_RDWR, 0},
      {"the lock beside the link's target", bundle_apply, path("target/real.json.lock"), O_RDWR | O_CREAT, 0},
      {"a temporary in the state's directory", bundle_apply, path("state/.tmp"), O_RDWR | O_CREAT, 0},
      {"the state's directory, to sync it", bundle_apply, path("state"), O_RDONLY | O_DIRECTORY, 0},
      {"the state, read only", node_status, path("state/node-state.json"), O_RDONLY, 0},
      {"the state for writing, read only", node_status, path("state/node-state.json"), O_WRONLY, EACCES},
      {"a new file beside the state, read only", node_status, path("state/new.json"), O_WRONLY | O_CREAT, EACCES},
      {"an output written in place", keygen_to_pipe, path("outside/pipe"), O_RDWR | O_NONBLOCK, 0},
      {"a file beside an output written in place", keygen_to_pipe, path("outside/decoy.json"), O_RDONLY, EACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Copied into locals so the lambda, run in the forked child, captures plain values.
    const std::string target = c.path;
    const int flags = c.flags;
    const int status = in_confined_child(c.command, [&] { return open_error(target, flags); });
    // A child killed by a signal means the open itself hit the system-call filter rather than
    // being refused with an errno.
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), c.error);
  }
}

// Each call must end the child with SIGSYS instead of returning an error. A child that exits
// instead reports the call's errno or 0.
TEST_F(ConfinementTest, CallsTheAgentNeverMakesKillIt) {
  const EnrollOffer command{path("inputs/bundle.json"), path("state/node-state.json")};
  struct Case {
    const char* what;
    std::function<int()> call;
  };
  // unshare(0) asks for nothing, so a kill shows that the call itself is filtered, whatever its
  // flags.
  std::vector<Case> cases = {
      {"an internet socket", [] { return ::socket(AF_INET, SOCK_STREAM, 0) < 0 ? errno : 0; }},
      {"a local socket", [] { return ::socket(AF_UNIX, SOCK_STREAM, 0) < 0 ? errno : 0; }},
      {"a socket pair",
       [] {
         int pair[2];
         return ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) < 0 ? errno : 0;
       }},
      {"running a program",
       [] {
         char* const argv[] = {const_cast<char*>("true"), nullptr};
         ::execve("/bin/true", argv, nullptr);
         // execve returns only on failure, so reaching this line means the program did not run.
         return errno;
       }},
      {"reading another process's memory",
       [] {
         char byte = 0;
         const iovec local{&byte, 1};
         const iovec remote{&byte, 1};
         // Targets the parent, the test process, with a one-byte read.
         return ::process_vm_readv(::getppid(), &local, 1, &remote, 1, 0) < 0 ? errno : 0;
       }},
      {"a new mount namespace", [] { return ::unshare(0) < 0 ? errno : 0; }},
  };
#ifndef ZZV_SANITIZE
  // LeakSanitizer needs ptrace at exit, so the sanitizer build allows it.
  cases.push_back({"tracing", [] { return ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) < 0 ? errno : 0; }});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int status = in_confined_child(command, c.call);
    // If the call were merely refused, the child would exit with its errno, shown here.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended with " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    EXPECT_EQ(WTERMSIG(status), SIGSYS);
  }
}

TEST_F(ConfinementTest, TheConfinedChildStillWorks) {
  // The confined child still reads, writes, allocates, takes the time and
  // reports errors: what every command does after confinement.
  const EnrollOffer command{path("inputs/bundle.json"), path("state/node-state.json")};
  // Each step that fails returns its own code, 1 to 4, so the exit status names the step.
  const int status = in_confined_child(command, [&] {
    std::ifstream input(path("inputs/bundle.json"));
    std::string text;
    std::getline(input, text);
    if (text != "{}") return 1;
    // Writing state/.tmp must work, since the state's directory takes temporaries.
    std::ofstream(path("state/.tmp")) << text;
    // The error text must still resolve under the filter.
    if (std::string(std::strerror(ENOENT)) != "No such file or directory") return 2;
    struct timespec now {};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return 3;
    // At 1 MiB, a common malloc maps fresh memory for the vector instead of reusing the heap.
    return std::vector<char>(1 << 20, 'x').back() == 'x' ? 0 : 4;
  });
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace zidazavavide
