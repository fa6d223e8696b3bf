#pragma once

// What the enroll commands' command-line tests share: their fixed lines,
// a node with an offer pending, a run at a pseudo-terminal, file edits.

#include "node_flow.hpp"

#include <quillmere/contracts/enrollment.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

namespace zidazavavide::testing::enroll_testing {

inline const std::string kPrompt = "Approve this enrollment at this node's own console? Type 'yes' to confirm: ";
inline const std::string kOfferAccepted =
    "offer accepted for review: control plane 'acme-cp' — run `enroll approve` at this node's own console to "
    "continue.\n";
inline const std::string kEnrolled = "enrolled with control plane 'acme-cp'\n";

class EnrollCli : public NodeFlowTest {
 protected:
  // Runs the binary in the sandbox with standard input, output and error on
  // a new pseudo-terminal (which neither echoes nor turns line feeds into
  // CR LF), types `typed` into it, and returns what it showed as `out`.
  CliRun run_on_terminal(const std::vector<std::string>& args, const std::string& typed) {
    CliRun result;
    int controller = -1;
    int terminal = -1;
    if (::openpty(&controller, &terminal, nullptr, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return result;
    }
    termios mode{};
    ::tcgetattr(terminal, &mode);
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ::tcsetattr(terminal, TCSANOW, &mode);
    std::vector<std::string> words = {cli_binary()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(controller);
      if (::login_tty(terminal) == 0 && ::chdir(sandbox().dir().c_str()) == 0) ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(terminal);
    EXPECT_EQ(::write(controller, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    char buffer[4096];
    for (ssize_t n = 0; (n = ::read(controller, buffer, sizeof buffer)) > 0;) {
      result.out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(controller);
    int status = 0;
    ::waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
  }

  // A node with the offer of cp.json pending its owner's approval.
  void pending_node() {
    init_node();
    keygen();
    mint_offer();
    ASSERT_EQ(must({"enroll", "offer", "offer.json"}).out, kOfferAccepted);
  }

  // Edits the text of a sandbox file in place.
  void edit_file(const std::string& name, const std::function<void(std::string&)>& edit) {
    std::string text = sandbox().read_file(name).value_or("");
    edit(text);
    sandbox().write_file(name, text);
  }
};

// Replaces the first `from` in `text` by `to`.
inline std::function<void(std::string&)> replacing(std::string from, std::string to) {
  return [from = std::move(from), to = std::move(to)](std::string& text) {
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
}

}  // namespace zidazavavide::testing::enroll_testing
