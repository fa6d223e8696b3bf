// audit show and audit verify, run through the real binary: the listing's
// exact lines, the verification line, and the errors of tampered logs.

#include "node_flow.hpp"

#include <brackfern/contracts/timestamp.hpp>
#include <quillmere/engine/node_audit_events.hpp>
#include <quillmere/engine/node_state.hpp>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace zidazavavide::testing {
namespace {

// Builds on NodeFlowTest, whose sandbox, run, state and state_text helpers drive the binary and
// read node-state.json back.
class AuditCli : public NodeFlowTest {
 protected:
  // The lines of `text`, each without its line feed.
  static std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream stream(text);
    // getline drops each line feed, and a trailing line feed yields no empty last element; empty
    // text gives an empty vector.
    for (std::string line; std::getline(stream, line);) out.push_back(line);
    return out;
  }

  // Appends `count` refused-revoke events to the node's log through the
  // engine, the way the commands record them, and saves once.
  void grow_log(std::size_t count) {
    // The events are recorded on an in-memory copy and written with one save_state call, so a
    // thousand events cost a single save.
    quillmere::NodeState grown = state();
    // Every grown event shares this one timestamp.
    const brackfern::Timestamp now = brackfern::Timestamp::now();
    for (std::size_t i = 0; i < count; ++i) {
      // A failed ASSERT inside this void helper returns from grow_log only, not from the calling
      // test.
      ASSERT_TRUE(quillmere::record_event(grown, quillmere::revoke_refused_event(now)).has_value());
    }
    ASSERT_TRUE(quillmere::save_state(grown, sandbox().path("node-state.json")).has_value());
  }

  // Replaces the first `from` in the state file by `to`.
  void tamper(const std::string& from, const std::string& to) {
    std::string text = state_text();
    // Only the first match is edited; a missing `from` fails with the text printed, so a tampering
    // case can never pass unedited.
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    sandbox().write_file("node-state.json", text);
  }
};

// With init_node alone the log is empty, so show prints nothing at all and verify reports "0
// events, head none".
TEST_F(AuditCli, EmptyLogShowsNothingAndVerifiesWithoutAHead) {
  init_node();
  const CliRun show = run({"audit", "show"});
  EXPECT_EQ(show.status, 0);
  EXPECT_EQ(show.out, "");
  EXPECT_EQ(show.err, "");
  const CliRun verify = run({"audit", "verify"});
  EXPECT_EQ(verify.status, 0);
  EXPECT_EQ(verify.out, "audit chain verifies: 0 events, head none\n");
  EXPECT_EQ(verify.err, "");
}

TEST_F(AuditCli, ShowListsEveryEventInStoredOrder) {
  enroll_node();
  mint_bundle(1, "b1.json");
  ASSERT_EQ(apply("b1.json").status, 0);
  const quillmere::NodeState current = state();
  // Enrollment records two events (offer_pending, approved) and applying the bundle three
  // (admitted, applied, committed).
  ASSERT_EQ(current.audit_log.size(), 5u);

  const CliRun show = run({"audit", "show"});
  EXPECT_EQ(show.status, 0);
  EXPECT_EQ(show.err, "");
  // Timestamps are taken from the stored events, so the expected lines do not depend on the clock.
  const auto at = [&](std::size_t i) { return "[" + current.audit_log[i].event.occurred_at.to_string() + "] "; };
  const std::vector<std::string> expected = {
      "#001 " + at(0) + "quillmere DeviceManagement node.enrollment.offer_pending result=Success severity=Info",
      "#002 " + at(1) + "quillmere Authorization node.enrollment.approved result=Success severity=Info",
      "#003 " + at(2) + "quillmere ServiceLifecycle node.bundle.admitted result=Success severity=Info",
      "#004 " + at(3) + "quillmere ServiceLifecycle node.bundle.applied result=Success severity=Info",
      "#005 " + at(4) + "quillmere ServiceLifecycle node.bundle.committed result=Success severity=Info",
  };
  EXPECT_EQ(lines_of(show.out), expected);
  // lines_of strips line feeds, so the final one is checked separately.
  EXPECT_TRUE(show.out.ends_with('\n'));
}

TEST_F(AuditCli, VerifyCountsTheEventsAndNamesTheHead) {
  enroll_node();
  ASSERT_EQ(run({"enroll", "revoke"}).status, 0);
  const quillmere::NodeState current = state();
  ASSERT_TRUE(current.audit_head.has_value());
  const std::string before = state_text();
  const CliRun verify = run({"audit", "verify"});
  EXPECT_EQ(verify.status, 0);
  EXPECT_EQ(verify.out, "audit chain verifies: 3 events, head " + current.audit_head->to_string() + "\n");
  // rfind(prefix, 0) == 0 is a prefix test; the head is printed with its blake3: tag.
  EXPECT_EQ(verify.out.rfind("audit chain verifies: 3 events, head blake3:", 0), 0u);
  EXPECT_EQ(state_text(), before);
}

TEST_F(AuditCli, ReadOnlyCommandsLeaveEveryFileAlone) {
  enroll_node();
  const std::string before = state_text();
  // Comparing the sandbox's file names catches any lock or temporary file a read-only command
  // might leave.
  const std::vector<std::string> entries = sandbox().entries();
  EXPECT_EQ(run({"audit", "show"}).status, 0);
  EXPECT_EQ(run({"audit", "verify"}).status, 0);
  EXPECT_EQ(state_text(), before);
  EXPECT_EQ(sandbox().entries(), entries);
}

// Labels are one-based with a width of at least three, so the 1000th event (index 999) widens to
// "#1000 " instead of being cut.
TEST_F(AuditCli, AThousandEventsPadOnlyToThreeDigits) {
  init_node();
  grow_log(1000);
  const CliRun show = run({"audit", "show"});
  ASSERT_EQ(show.status, 0);
  const std::vector<std::string> lines = lines_of(show.out);
  ASSERT_EQ(lines.size(), 1000u);
  const struct {
    std::size_t index;
    const char* label;
  } labels[] = {{0, "#001 "},  {8, "#009 "},   {9, "#010 "},   {98, "#099 "},
                {99, "#100 "}, {998, "#999 "}, {999, "#1000 "}};
  for (const auto& expected : labels) {
    SCOPED_TRACE(expected.label);
    EXPECT_EQ(lines[expected.index].rfind(expected.label, 0), 0u) << lines[expected.index];
  }
  // The grown events are revoke_refused, listed with result Denied and severity Notice.
  EXPECT_NE(lines.back().find("node.enrollment.revoke_refused result=Denied severity=Notice"), std::string::npos);

  const CliRun verify = run({"audit", "verify"});
  EXPECT_EQ(verify.status, 0);
  EXPECT_EQ(verify.out.rfind("audit chain verifies: 1000 events, head blake3:", 0), 0u) << verify.out;
}

struct Tampering {
  const char* name;
  const char* from;
  const char* to;
  const char* err;
};

class AuditTampering : public AuditCli, public ::testing::WithParamInterface<Tampering> {};

TEST_P(AuditTampering, VerifyFailsWithTheChainsErrorAndSavesNothing) {
  init_node();
  // Each refused revoke exits 1 but leaves a revoke_refused event, giving a log with at least
  // sequence 2 to edit.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(run({"enroll", "revoke"}).status, 1);
  tamper(GetParam().from, GetParam().to);
  const std::string before = state_text();

  // Plain and --json output fail alike: nothing on stdout, the same error on stderr.
  for (const auto& args : {std::vector<std::string>{"audit", "verify"}, {"audit", "verify", "--json"}}) {
    const CliRun verify = run(args);
    EXPECT_EQ(verify.status, 1);
    EXPECT_EQ(verify.out, "");
    EXPECT_EQ(verify.err, GetParam().err);
  }
  EXPECT_EQ(state_text(), before);
  // The listing does not judge the chain.
  EXPECT_EQ(run({"audit", "show"}).status, 0);
}

// Rewriting an action breaks the signature check; changing "sequence": 2 to 5 breaks the chain's
// numbering, reported as expected 2, found 5.
INSTANTIATE_TEST_SUITE_P(
    Edits, AuditTampering,
    ::testing::Values(Tampering{"ActionRewritten", "node.enrollment.revoke_refused", "node.enrollment.revoked",
                                "Error: Core(SignatureInvalid)\n"},
                      Tampering{"SequenceSkipped", "\"sequence\": 2,", "\"sequence\": 5,",
                                "Error: Core(Validation(\"audit chain sequence gap: expected 2, found 5\"))\n"}),
    ParamName{});

// The missing file's OS error is quoted in the message, and the sandbox stays empty, so failing to
// load creates nothing.
TEST_F(AuditCli, MissingStateIsTheLoadError) {
  for (const char* command : {"show", "verify"}) {
    SCOPED_TRACE(command);
    const CliRun result = run({"audit", command, "--state", "nowhere.json"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error: \"reading node state at nowhere.json: No such file or directory (os error 2)\"\n");
    EXPECT_EQ(sandbox().entries(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace zidazavavide::testing
