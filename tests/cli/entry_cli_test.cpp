// The program's entry: where help goes and with which status, the `help`
// subcommands, a group given without its subcommand, and how a failed
// command is reported.

#include "cli_harness.hpp"
#include "run.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace zidazavavide {
namespace {

using testing::CliRun;
using testing::CliTest;
using testing::Stdin;

// These are the exact bytes of the top-level help. Long descriptions are single output lines that
// are only split in the literal, so any change to a description or to the column width changes
// every comparison that uses this text.
const char* const kTopLevelHelp =
    "Quillmere managed-node agent — enrollment and signed service-bundle updates, nothing else\n"
    "Usage: zidazavavide [OPTIONS] SUBCOMMAND\n"
    "\n"
    "Options:\n"
    "  -h,--help                   Print this help message and exit\n"
    "  --version                   Print the version and exit\n"
    "\n"
    "Subcommands:\n"
    "  node                        This node's own local identity and state file\n"
    "  enroll                      Enrollment with a control plane. `approve` and `revoke` only ever run at this "
    "node's own console — see STATUS.md\n"
    "  bundle                      Admit and apply a signed service bundle\n"
    "  audit                       Inspect this node's tamper-evident local audit log\n"
    "  dev-cp                      Offline test harness that plays a control plane, for exercising this CLI "
    "without a second product or a network. NOT part of Quillmere's own trust surface\n"
    "  help                        Print this message or the help of the given subcommand(s)\n"
    "\n";

class Entry : public CliTest {};

// With no arguments the help is a usage error: it goes to standard error with status 2. The next
// test shows the same text on standard output with status 0 when help is asked for.
TEST_F(Entry, ProgramAlonePrintsTopLevelHelpOnStandardErrorWithStatusTwo) {
  const CliRun result = run({});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, kTopLevelHelp);
}

TEST_F(Entry, HelpRequestsPrintOnStandardOutputWithStatusZero) {
  // Both flag spellings and the `help` subcommand must print identical text.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"-h"}, {"help"}}) {
    SCOPED_TRACE(args.front());
    const CliRun result = run(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, kTopLevelHelp);
    EXPECT_EQ(result.err, "");
  }
}

// The program's flag only: below the top level it is a usage error (see the
// usage tables), and `dev-cp bundle --version` stays that command's option.
TEST_F(Entry, VersionPrintsTheProjectVersionAtTheTopLevelOnly) {
  // ZZV_VERSION comes from the build, so this expected line follows the project version without
  // being edited.
  const CliRun version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("zidazavavide ") + ZZV_VERSION + "\n");
  EXPECT_EQ(version.err, "");
}

// For each group, four routes are compared: the bare group, `--help`, `group help` and `help
// group`. Only the bare run fails.
TEST_F(Entry, EveryGroupWithoutALeafPrintsItsHelpOnStandardErrorWithStatusTwo) {
  struct Case {
    std::string group;
    std::vector<std::string> leaves;
  };
  const Case cases[] = {
      {"node", {"init", "status"}},  {"enroll", {"offer", "approve", "revoke"}}, {"bundle", {"apply"}},
      {"audit", {"show", "verify"}}, {"dev-cp", {"keygen", "offer", "bundle"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    const CliRun bare = run({c.group});
    const CliRun asked = run({c.group, "--help"});
    const CliRun help_leaf = run({c.group, "help"});
    const CliRun via_top = run({"help", c.group});

    EXPECT_EQ(bare.status, 2);
    EXPECT_EQ(bare.out, "");
    EXPECT_EQ(asked.status, 0);
    EXPECT_EQ(asked.err, "");
    // The bare run prints the same bytes as the asked-for help; only the stream and the status
    // differ.
    EXPECT_EQ(bare.err, asked.out);
    EXPECT_EQ(help_leaf.status, 0);
    EXPECT_EQ(help_leaf.out, asked.out);
    EXPECT_EQ(via_top.status, 0);
    EXPECT_EQ(via_top.out, asked.out);

    // The usage line must name the group and show that it takes a subcommand.
    EXPECT_NE(asked.out.find("Usage: zidazavavide " + c.group + " [OPTIONS] SUBCOMMAND\n"), std::string::npos);
    // Leaves are listed in declaration order, followed by `help`.
    std::size_t at = 0;
    for (const std::string& leaf : c.leaves) {
      // Each search starts at the previous match, so a leaf listed out of order is missed and the
      // expectation fails. For enroll, "approve" is searched only from where "offer" was found.
      // The two leading spaces and the trailing space keep the match off words inside
      // descriptions.
      const std::size_t found = asked.out.find("\n  " + leaf + " ", at);
      EXPECT_NE(found, std::string::npos) << leaf;
      at = found;
    }
    // `help` must come after the last declared leaf.
    EXPECT_NE(asked.out.find("\n  help ", at), std::string::npos);
  }
}

// The full help of `bundle apply` is fixed here, and every other route below must reproduce it
// exactly, with status 0 and nothing on standard error.
TEST_F(Entry, LeafHelpIsTheSameFromEveryRoute) {
  const CliRun asked = run({"bundle", "apply", "--help"});
  EXPECT_EQ(asked.status, 0);
  EXPECT_EQ(asked.err, "");
  EXPECT_EQ(asked.out,
            "Run the full pipeline: admission → pre-check → apply → post-check → commit-or-rollback\n"
            "Usage: zidazavavide bundle apply [OPTIONS] BUNDLE\n"
            "\n"
            "Positionals:\n"
            "  BUNDLE REQUIRED             \n"
            "\n"
            "Options:\n"
            "  -h,--help                   Print this help message and exit\n"
            "  --state STATE=node-state.json\n"
            "  --precheck PRECHECK REQUIRED\n"
            "  --postcheck POSTCHECK REQUIRED\n"
            "\n");
  // SCOPED_TRACE shows the last word of each route, for example "apply" or "--help".
  for (const std::vector<std::string>& args : {std::vector<std::string>{"bundle", "apply", "-h"},
                                               {"bundle", "-h", "apply"},
                                               {"bundle", "help", "apply"},
                                               {"help", "bundle", "apply"},
                                               // Help wins over a missing required argument.
                                               {"bundle", "apply", "x", "--help"}}) {
    SCOPED_TRACE(args.back());
    const CliRun result = run(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, asked.out);
    EXPECT_EQ(result.err, "");
  }
}

// In the help, value names are the option names in capitals, a default follows "=", and a flag
// such as --force has no value name.
TEST_F(Entry, HelpShowsValueNamesAndDefaults) {
  const CliRun init = run({"node", "init", "--help"});
  EXPECT_NE(init.out.find("  --state STATE=node-state.json\n"), std::string::npos) << init.out;
  EXPECT_NE(init.out.find("  --node-id NODE_ID "), std::string::npos) << init.out;
  EXPECT_NE(init.out.find("  --force "), std::string::npos) << init.out;

  const CliRun bundle = run({"dev-cp", "bundle", "--help"});
  // All six options of `dev-cp bundle` must show as REQUIRED.
  for (const char* line : {"--key KEY REQUIRED", "--offer OFFER REQUIRED", "--node-id NODE_ID REQUIRED",
                           "--version VERSION REQUIRED", "--services SERVICES REQUIRED", "--out OUT REQUIRED"}) {
    EXPECT_NE(bundle.out.find(line), std::string::npos) << line;
  }
  // The dev-cp commands never touch the node state file.
  EXPECT_EQ(bundle.out.find("--state"), std::string::npos);
}

// Each command fails for want of a file, and standard input is given as Stdin::none. The error
// must be one line starting "Error: ", nothing may go to standard output, and no file may be
// created.
TEST_F(Entry, AFailingCommandPrintsOneErrorLineAndNothingElse) {
  const std::vector<std::vector<std::string>> failing = {
      {"node", "status", "--state", "absent.json"},
      {"audit", "show", "--state", "absent.json"},
      {"audit", "verify", "--state", "absent.json"},
      {"node", "status", "--json", "--state", "absent.json"},
      {"audit", "show", "--json", "--state", "absent.json"},
      {"audit", "verify", "--json", "--state", "absent.json"},
      {"dev-cp", "offer", "--key", "absent.json", "--node-hint", "6f1c1f3e-2f4a-4b7e-9d55-0d8a1c2b3e4f", "--out",
       "offer.json"},
  };
  for (const auto& args : failing) {
    // The first three words tell apart cases that share their first two, such as `node status
    // --state` and `node status --json`.
    SCOPED_TRACE(args.front() + " " + args[1] + " " + args[2]);
    const CliRun result = run(args, Stdin::none());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    ASSERT_EQ(result.err.rfind("Error: ", 0), 0u) << result.err;
    ASSERT_FALSE(result.err.empty());
    EXPECT_EQ(result.err.back(), '\n');
    // The first newline must be the last character, so an error spread over several lines fails
    // here.
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    // The sandbox must stay empty, so neither a state file nor dev-cp's offer.json is left behind.
    EXPECT_TRUE(sandbox().entries().empty());
  }
}

// run is called in the test's own process with string streams. It returns 1 for a failed command,
// 0 for help and 2 for a usage error, and it writes each kind to the stream the binary tests
// expect.
TEST(EntryInProcess, RunReportsThroughTheGivenStreams) {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  // The directory does not exist, so loading the state fails and the error goes to err.
  EXPECT_EQ(run({"node", "status", "--state", "/nonexistent-zzv-dir/state.json"}, in, out, err), 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str().rfind("Error: ", 0), 0u) << err.str();

  std::ostringstream help_out;
  std::ostringstream help_err;
  EXPECT_EQ(run({"--help"}, in, help_out, help_err), 0);
  EXPECT_EQ(help_out.str(), kTopLevelHelp);
  EXPECT_EQ(help_err.str(), "");

  std::ostringstream usage_out;
  std::ostringstream usage_err;
  // `enroll offer` without its OFFER positional is a usage error: it prints the missing name, the
  // usage line and a hint, all on err.
  EXPECT_EQ(run({"enroll", "offer"}, in, usage_out, usage_err), 2);
  EXPECT_EQ(usage_out.str(), "");
  EXPECT_EQ(usage_err.str(),
            "OFFER is required\nUsage: zidazavavide enroll offer [OPTIONS] OFFER\nRun with --help for more "
            "information.\n");
}

}  // namespace
}  // namespace zidazavavide
