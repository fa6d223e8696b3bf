#pragma once

#include "cli_error.hpp"
#include "commands.hpp"
#include "console.hpp"

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace zidazavavide {

// What runs once the command line has been read, before the command does:
// the entry confines the process there (confine_for). Its error is reported
// as the command's and the command does not run.
using BeforeCommand = std::function<CommandResult(const Command&)>;

// Runs one leaf command through its handler.
[[nodiscard]] CommandResult dispatch(const Command& command, Console& console);

// The whole program: parses `args` (the words AFTER the program name, i.e.
// argv[1..argc)), runs the chosen command and reports its outcome.
// Returns the exit status: 0 success or help; 1 the command failed, or its
// output could not be written to `out` (the OS error), reported as one
// "Error: <debug form>" line on `err`; 2 a usage error, reported on `err`
// (a group without its subcommand shows the group's help there).
// `before_command`, when given, runs between reading the command line and
// running the command. Never throws.
[[nodiscard]] int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
                      const BeforeCommand& before_command = {});

}  // namespace zidazavavide
