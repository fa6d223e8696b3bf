#pragma once

// How the process shuts itself in before it reads a document from elsewhere.
//
// Once the command line is read, and before the command opens anything, the
// process gives up what a hostile document could make it misuse:
//   - Landlock (where the kernel has it): the file system shrinks to the
//     command's own files (its inputs to read, the state's directory and the
//     directory of a dev-cp output to read and write) and TCP is refused;
//   - a seccomp filter kills the process on system calls the agent never
//     makes: running programs, sockets, ptrace, reading or writing other
//     processes' memory, mounts, namespaces, kernel modules and the like;
//   - no new privileges, which both of them require.
// There is no way back: the process stays confined until it ends.

#include "cli_error.hpp"
#include "commands.hpp"

#include <quillmere/engine/file_io.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace zidazavavide {

// The places a confined command may still reach in the file system. A path
// is resolved when the confinement is applied; one that does not exist then
// is left out, so that using it later fails with the error it always gave
// (No such file or directory, not Permission denied).
struct FilePlaces {
  // Files read whole: read access to the file itself (for a directory, only
  // opening it, so that reading it still fails as a directory does).
  std::vector<std::string> read;
  // Files replaced atomically, with companions beside them (temporaries, the
  // state's lock): read and write within the directory of the path as given
  // and within the directory of the file it resolves to through symbolic
  // links. A device or pipe at the path is written in place: only it is granted.
  std::vector<std::string> write;
  friend bool operator==(const FilePlaces&, const FilePlaces&) = default;
};

// The places `command` works with: the files it reads, the state it reads
// (node status, audit show, audit verify) or saves, the dev-cp output.
[[nodiscard]] FilePlaces file_places_for(const Command& command);

// The Landlock access rights the program asks for under one ABI version.
struct LandlockRights {
  std::uint64_t handled_fs = 0;   // every file-system right the ABI knows: refused unless granted
  std::uint64_t handled_net = 0;  // TCP bind and connect (ABI 4 on), never granted
  std::uint64_t scoped = 0;       // abstract UNIX sockets and signals leave the domain (ABI 6 on)
  std::uint64_t read_file = 0;    // FilePlaces::read on a file
  std::uint64_t read_dir = 0;     // FilePlaces::read on a directory
  std::uint64_t write_dir = 0;    // FilePlaces::write on a directory
  std::uint64_t write_file = 0;   // FilePlaces::write on a device or pipe
  friend bool operator==(const LandlockRights&, const LandlockRights&) = default;
};

// The rights for Landlock ABI `abi` (1 or later; later versions than this
// program knows get the rights it knows). Rights that ABI lacks are left out.
[[nodiscard]] LandlockRights landlock_rights(int abi);

// The Landlock ABI version of the running kernel; 0 where it has none (or
// refuses to say, as a container's filter may).
[[nodiscard]] int landlock_abi();

// What confine() applied.
struct Confinement {
  int landlock_abi = 0;  // 0: no Landlock on this kernel
  bool seccomp = false;  // false: the system takes no seccomp filter (an emulator, say)
};

// Loads up front what libraries would otherwise load from files on first use:
// OpenSSL's configuration, algorithms and error texts, and seeds its random
// generators. Returns the failure as text.
[[nodiscard]] std::expected<void, std::string> prepare_libraries();

// Confines the calling process for the rest of its life: no new privileges,
// Landlock with `places`, then the seccomp filter. A mechanism the system does
// not have is skipped. Returns what was applied, or the OS error of a step
// that the system has but that failed: the process must then not go on.
[[nodiscard]] std::expected<Confinement, quillmere::OsError> confine(const FilePlaces& places);

// prepare_libraries, then confine(file_places_for(command)): what the entry
// runs before the command. A failure is the text error
// "cannot confine the process: <reason>".
[[nodiscard]] CommandResult confine_for(const Command& command);

}  // namespace zidazavavide
