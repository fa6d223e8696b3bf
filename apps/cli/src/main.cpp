#include "confinement.hpp"
#include "console.hpp"
#include "run.hpp"

#include <quillmere/engine/file_io.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <iostream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A process started with standard input, output or error closed would hand
// that descriptor number to the first file it opens (the state lock, say), and
// the approval prompt would then read its answer from that file. Such a
// descriptor is pointed at /dev/null first, so it stays what it was meant to be.
void occupy_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    quillmere::Descriptor opened(::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY));
    // Opened as that very number (the lowest free one), it stays open as it is.
    if (opened.get() == fd) {
      opened.release();
    } else if (opened.is_open()) {
      ::dup2(opened.get(), fd);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Before any secret is in memory: no core file and no /proc/<pid>/mem or
  // ptrace for other processes of the same user, whatever ends the process.
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    constexpr std::string_view kRefusal = "Error: \"cannot make the process non-dumpable\"\n";
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, kRefusal.data(), kRefusal.size());
    return 1;
  }
  occupy_closed_standard_descriptors();
  // Output whose reader has gone (`audit show | head -1`) is a write that
  // fails with EPIPE, reported as the OS error with status 1 like any other,
  // rather than the end of the process by a signal, with no error line and
  // a status outside 0, 1 and 2, after a changing command has saved.
  ::signal(SIGPIPE, SIG_IGN);
  // Unsynchronised streams read the descriptors themselves, so a failed read
  // (standard input that is a directory, say) marks std::cin bad instead of
  // looking like the end of input.
  std::ios::sync_with_stdio(false);
  // Output bypasses std::cout and std::cerr: their buffers would retry (and
  // so repeat) text whose write failed, and hide which error it was.
  zidazavavide::ConsoleOutput out_buffer(STDOUT_FILENO);
  zidazavavide::ConsoleOutput err_buffer(STDERR_FILENO);
  std::ostream out(&out_buffer);
  std::ostream err(&err_buffer);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return zidazavavide::run(args, std::cin, out, err, zidazavavide::confine_for);
}
