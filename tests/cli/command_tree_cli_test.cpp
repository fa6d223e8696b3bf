// The command tree: what each command line parses into, and which command
// lines are usage errors (status 2, CLI11's message and a usage line on
// standard error, nothing on standard output, no file touched).

#include "cli_harness.hpp"
#include "command_tree.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zidazavavide {
namespace {

using testing::CliRun;
using testing::CliTest;

// Builds the text shown by SCOPED_TRACE, putting a space only between words, so {"node", "init"}
// gives "node init" and an empty list gives "". An empty first word leaves the text empty, so the
// word after it gets no leading space.
std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += (text.empty() ? "" : " ") + arg;
  return text;
}

// Calls parse_command_line in-process rather than running the binary. Each argument list leaves
// out the program name and must parse to exactly the Command alternative and field values given.
TEST(CommandTree, ParsesEveryLeafWithItsArguments) {
  struct Case {
    std::vector<std::string> args;
    Command expected;
  };
  // Where a case gives no --state, the state path is "node-state.json". The cases cover the space
  // form and the '=' form, options in any order, positionals before or after options, and the
  // largest u64 version, 18446744073709551615.
  const Case cases[] = {
      {{"node", "init"}, NodeInit{"node-state.json", std::nullopt, false}},
      {{"node", "init", "--state", "s.json", "--node-id", "N", "--force"}, NodeInit{"s.json", "N", true}},
      {{"node", "init", "--force", "--node-id=", "--state=a=b"}, NodeInit{"a=b", "", true}},
      // An empty value after '=' is that empty value; it never swallows the next word.
      {{"node", "init", "--node-id=", "--force"}, NodeInit{"node-state.json", "", true}},
      {{"node", "status"}, NodeStatus{"node-state.json"}},
      {{"node", "status", "--state="}, NodeStatus{""}},
      {{"node", "status", "--state=other.json"}, NodeStatus{"other.json"}},
      {{"enroll", "offer", "offer.json"}, EnrollOffer{"offer.json", "node-state.json"}},
      {{"enroll", "offer", "--state", "s", "o"}, EnrollOffer{"o", "s"}},
      {{"enroll", "approve"}, EnrollApprove{"node-state.json", false}},
      {{"enroll", "approve", "--yes", "--state", "s"}, EnrollApprove{"s", true}},
      {{"enroll", "revoke"}, EnrollRevoke{"node-state.json"}},
      {{"bundle", "apply", "b.json", "--precheck", "pre.json", "--postcheck=post.json"},
       BundleApply{"b.json", "node-state.json", "pre.json", "post.json"}},
      {{"bundle", "apply", "--postcheck", "z", "--precheck", "y", "--state", "s", "x"},
       BundleApply{"x", "s", "y", "z"}},
      {{"audit", "show"}, AuditShow{"node-state.json"}},
      {{"audit", "verify", "--state", "v"}, AuditVerify{"v"}},
      {{"node", "status", "--json"}, NodeStatus{"node-state.json", true}},
      {{"audit", "show", "--json", "--state", "s"}, AuditShow{"s", true}},
      {{"audit", "verify", "--json"}, AuditVerify{"node-state.json", true}},
      {{"dev-cp", "keygen", "--control-plane-id", "Acme Corp", "--out", "cp.json"},
       DevCpKeygen{"Acme Corp", "cp.json"}},
      {{"dev-cp", "offer", "--key", "k", "--node-hint", "h", "--out", "o"}, DevCpOffer{"k", "h", "o"}},
      {{"dev-cp", "bundle", "--key", "k", "--offer", "o", "--node-id", "n", "--version", "7", "--services", "s",
        "--out", "b"},
       DevCpBundle{"k", "o", "n", 7, "s", "b"}},
      {{"dev-cp", "bundle", "--key=k", "--offer=o", "--node-id=n", "--version=0", "--services=s", "--out=b"},
       DevCpBundle{"k", "o", "n", 0, "s", "b"}},
      {{"dev-cp", "bundle", "--key", "k", "--offer", "o", "--node-id", "n", "--version", "18446744073709551615",
        "--services", "s", "--out", "b"},
       DevCpBundle{"k", "o", "n", 18446744073709551615ULL, "s", "b"}},
      // Decimal digits only: a leading zero does not make it octal.
      {{"dev-cp", "bundle", "--key", "k", "--offer", "o", "--node-id", "n", "--version", "010", "--services", "s",
        "--out", "b"},
       DevCpBundle{"k", "o", "n", 10, "s", "b"}},
      // A value that starts with a dash is given after '='; a lone dash is a value as it is.
      {{"node", "status", "--state=-odd-name"}, NodeStatus{"-odd-name"}},
      {{"node", "init", "--state=--force"}, NodeInit{"--force", std::nullopt, false}},
      {{"node", "status", "--state", "-"}, NodeStatus{"-"}},
      // Paths may hold any bytes; identifiers that are UTF-8 pass as they are.
      {{"node", "status", "--state", "st\xFF.json"}, NodeStatus{"st\xFF.json"}},
      {{"dev-cp", "keygen", "--control-plane-id", "Z\xC3\xBCrich", "--out", "k\xFE"},
       DevCpKeygen{"Z\xC3\xBCrich", "k\xFE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const ParseOutcome parsed = parse_command_line(c.args);
    // get_if yields null when parsing produced a ParseExit, so the assertion below can print that
    // exit's error text.
    const auto* command = std::get_if<Command>(&parsed);
    ASSERT_NE(command, nullptr) << std::get<ParseExit>(parsed).err;
    // Comparing alternative indices first reports a wrong command kind on its own. The equality
    // check after it prints no values on failure, only the trace line.
    EXPECT_EQ(command->index(), c.expected.index());
    EXPECT_TRUE(*command == c.expected);
  }
}

// An option given an empty value must parse as a present empty string, not as an absent option.
TEST(CommandTree, AnEmptyNodeIdIsStillGiven) {
  // `--node-id ""` must reach the handler (which refuses it), not turn into
  // "generate one".
  const ParseOutcome parsed = parse_command_line({"node", "init", "--node-id", ""});
  // ASSERT rather than EXPECT, because std::get on the wrong alternative would throw instead of
  // failing the test.
  ASSERT_TRUE(std::holds_alternative<Command>(parsed));
  const auto& init = std::get<NodeInit>(std::get<Command>(parsed));
  ASSERT_TRUE(init.node_id.has_value());
  EXPECT_EQ(*init.node_id, "");
}

// The expected standard error is first_line, then usage_line, then the fixed "Run with --help..."
// line, each ending in a newline.
struct UsageCase {
  std::vector<std::string> args;
  std::string first_line;  // CLI11's message
  std::string usage_line;
};

class UsageErrors : public CliTest {};

// Runs the real binary in the fixture's one sandbox for this test. Every case runs in the same
// directory, so the emptiness check after each case also catches files left behind by earlier
// cases.
TEST_F(UsageErrors, EndWithStatusTwoAndTouchNothing) {
  const std::string bundle_usage = "Usage: zidazavavide dev-cp bundle [OPTIONS]";
  // Every option except --version holds a valid value, so each case isolates the parsing of the
  // version value.
  const auto bundle_with_version = [](const std::string& version) {
    return std::vector<std::string>{"dev-cp",    "bundle", "--key",      "k.json",
                                    "--offer",   "o.json", "--node-id",  "6f1c1f3e-2f4a-4b7e-9d55-0d8a1c2b3e4f",
                                    "--version", version,  "--services", "s.json",
                                    "--out",     "b.json"};
  };
  // The one message expected for every rejected version text, including the empty string, a
  // leading space, a sign, hex and exponent forms, and 18446744073709551616, one past the u64
  // maximum.
  const auto version_message = [](const std::string& version) {
    return "--version: '" + version +
           "' is not a decimal unsigned 64-bit number (digits only, no sign, at most "
           "18446744073709551615)";
  };
  // "-1" gets a different message from "+3": a word starting with a dash is not taken as a value,
  // so --version counts as given without one, and the message suggests the '=' form.
  const UsageCase cases[] = {
      {{"enroll", "offer"}, "OFFER is required", "Usage: zidazavavide enroll offer [OPTIONS] OFFER"},
      {{"bundle", "apply", "b.json", "--precheck", "p.json"},
       "--postcheck is required",
       "Usage: zidazavavide bundle apply [OPTIONS] BUNDLE"},
      {{"bundle", "apply", "--precheck", "p.json", "--postcheck", "q.json"},
       "BUNDLE is required",
       "Usage: zidazavavide bundle apply [OPTIONS] BUNDLE"},
      {bundle_with_version("1.5"), version_message("1.5"), bundle_usage},
      {bundle_with_version("-1"),
       "the option '--version <VERSION>' needs a value; to give it '-1', write '--version=-1'", bundle_usage},
      {bundle_with_version("+3"), version_message("+3"), bundle_usage},
      {bundle_with_version("0x10"), version_message("0x10"), bundle_usage},
      {bundle_with_version("18446744073709551616"), version_message("18446744073709551616"), bundle_usage},
      {bundle_with_version("99999999999999999999999"), version_message("99999999999999999999999"), bundle_usage},
      {bundle_with_version(""), version_message(""), bundle_usage},
      {bundle_with_version(" 1"), version_message(" 1"), bundle_usage},
      {bundle_with_version("1e3"), version_message("1e3"), bundle_usage},
      {{"dev-cp", "keygen", "--control-plane-id", "acme", "--out", "k.json", "--state", "s.json"},
       "The following arguments were not expected: --state s.json",
       "Usage: zidazavavide dev-cp keygen [OPTIONS]"},
      {{"dev-cp", "keygen", "--out", "k.json"},
       "--control-plane-id is required",
       "Usage: zidazavavide dev-cp keygen [OPTIONS]"},
      {{"node", "init", "--force=false"},
       "the flag '--force' takes no value; write '--force' alone",
       "Usage: zidazavavide node init [OPTIONS]"},
      {{"node", "init", "--force="},
       "the flag '--force' takes no value; write '--force' alone",
       "Usage: zidazavavide node init [OPTIONS]"},
      {{"node", "status", "a", "b", "c"},
       "The following arguments were not expected: a b c",
       "Usage: zidazavavide node status [OPTIONS]"},
      {{"node", "init", "status"},
       "The following argument was not expected: status",
       "Usage: zidazavavide node init [OPTIONS]"},
      {{"node", "status", "--state"},
       "the option '--state <STATE>' needs a value",
       "Usage: zidazavavide node status [OPTIONS]"},
      {{"enroll", "approve", "-y"},
       "The following argument was not expected: -y; did you mean '--yes'?",
       "Usage: zidazavavide enroll approve [OPTIONS]"},
      {{"bogus"}, "The following argument was not expected: bogus", "Usage: zidazavavide [OPTIONS] SUBCOMMAND"},
      {{"node", "--version"},
       "The following argument was not expected: --version",
       "Usage: zidazavavide node [OPTIONS] SUBCOMMAND"},
      {{"node", "bogus"},
       "The following argument was not expected: bogus",
       "Usage: zidazavavide node [OPTIONS] SUBCOMMAND"},
      {{"help", "bogus"},
       "the subcommand 'bogus' wasn't recognized",
       "Usage: zidazavavide help [OPTIONS] [COMMAND...]"},
      {{"node", "help", "init", "extra"},
       "the subcommand 'extra' wasn't recognized",
       "Usage: zidazavavide node help [OPTIONS] [COMMAND...]"},
  };
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const CliRun result = run(c.args);
    // Status 2 marks a usage error, as opposed to status 1 for a handler failure (see the next
    // test).
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.first_line + "\n" + c.usage_line + "\nRun with --help for more information.\n");
    EXPECT_TRUE(sandbox().entries().empty());
  }
}

// 18446744073709551615 is accepted, so parsing succeeds and the handler fails on the absent key
// file instead. That gives status 1, not the usage status 2.
TEST_F(UsageErrors, TheLargestVersionReachesTheHandler) {
  // Not a usage error: the handler runs and fails on the missing key file.
  const CliRun result = run({"dev-cp", "bundle", "--key", "absent-key.json", "--offer", "o.json", "--node-id",
                             "6f1c1f3e-2f4a-4b7e-9d55-0d8a1c2b3e4f", "--version", "18446744073709551615", "--services",
                             "s.json", "--out", "b.json"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  // rfind with position 0 can only match at index 0, so this checks that the error text starts
  // with "Error: ".
  EXPECT_EQ(result.err.rfind("Error: ", 0), 0u) << result.err;
  EXPECT_FALSE(sandbox().exists("b.json"));
}

TEST_F(UsageErrors, UsageErrorsReadNoInputAndWriteNoState) {
  // A usage error stops before any handler: an existing state file and any
  // standard input stay untouched.
  sandbox().write_file("node-state.json", "not json at all");
  // --force and a "yes" answer on standard input would let a handler overwrite the state file. The
  // unknown --bogus must stop the run before any of that is read or written.
  const CliRun result = run({"node", "init", "--force", "--bogus"}, testing::Stdin::text("yes\n"));
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(sandbox().read_file("node-state.json"), "not json at all");
  // The directory must still hold only the file written above, so nothing new was created.
  EXPECT_EQ(sandbox().entries(), std::vector<std::string>{"node-state.json"});
}

}  // namespace
}  // namespace zidazavavide
