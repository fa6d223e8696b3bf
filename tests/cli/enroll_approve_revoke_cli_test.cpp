// enroll approve and enroll revoke run through the real binary: the prompt
// at the console, their lines, the events they append and whether they save.

#include "enroll_fixture.hpp"

#include <quillmere/contracts/enrollment.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zidazavavide::testing {
namespace {

using namespace enroll_testing;
using quillmere::EnrollmentState;

// Approving with nothing pending is refused before any prompt, so the "yes" on stdin is never
// read. The refusal is still appended as an audit event and saved, despite exit status 1.
TEST_F(EnrollCli, ApproveWithNothingPendingNeverPromptsButRecordsAndSaves) {
  init_node();
  const std::string before = state_text();
  const CliRun approve = run({"enroll", "approve"}, Stdin::text("yes\n"));
  EXPECT_EQ(approve.status, 1);
  EXPECT_EQ(approve.out, "");
  EXPECT_EQ(approve.err, "Error: \"refused: nothing is pending local owner approval\"\n");
  EXPECT_NE(state_text(), before);
  EXPECT_EQ(actions(), std::vector<std::string>{"node.enrollment.approve_refused"});
  EXPECT_TRUE(state().enrollment.is<EnrollmentState::Unenrolled>());
}

TEST_F(EnrollCli, ApproveWithYesSkipsThePromptAndRecordsLocalConfigFile) {
  pending_node();
  // With --yes, no standard input is given, so any attempt to prompt would decline. The approval
  // is recorded as coming from the local config file.
  const CliRun approve = run({"enroll", "approve", "--yes"}, Stdin::none());
  EXPECT_EQ(approve.status, 0);
  EXPECT_EQ(approve.out, kEnrolled);
  EXPECT_EQ(approve.err, "");
  const quillmere::NodeState after = state();
  const auto* enrolled = after.enrollment.get_if<EnrollmentState::Enrolled>();
  ASSERT_NE(enrolled, nullptr);
  EXPECT_EQ(enrolled->approval.method, quillmere::LocalApprovalMethod::LocalConfigFile);
  // The first event is the pending offer; the second is the approval.
  ASSERT_EQ(after.audit_log.size(), 2u);
  const brackfern::AuditEvent& event = after.audit_log[1].event;
  EXPECT_EQ(event.action, "node.enrollment.approved");
  EXPECT_EQ(event.actor.actor_id, "local-owner");
  EXPECT_EQ(event.target.target_id, "acme-cp");
  // One timestamp serves enrollment, approval and the audit event.
  EXPECT_EQ(enrolled->enrolled_at, enrolled->approval.approved_at);
  EXPECT_EQ(enrolled->enrolled_at, event.occurred_at);
}

// One console answer: the input fed to approve and whether it should enroll the node.
struct ConsoleAnswer {
  const char* name;
  Stdin input;
  bool approves;
};

class EnrollApprovePrompt : public EnrollCli, public ::testing::WithParamInterface<ConsoleAnswer> {};

// Every answer appends exactly one event after the pending one and saves the state. The prompt is
// printed whatever the answer is.
TEST_P(EnrollApprovePrompt, OnlyYesApproves) {
  pending_node();
  const std::string before = state_text();
  const CliRun approve = run({"enroll", "approve"}, GetParam().input);
  const quillmere::NodeState after = state();
  ASSERT_EQ(after.audit_log.size(), 2u);
  EXPECT_NE(state_text(), before);
  if (GetParam().approves) {
    EXPECT_EQ(approve.status, 0);
    EXPECT_EQ(approve.out, kPrompt + kEnrolled);
    EXPECT_EQ(approve.err, "");
    const auto* enrolled = after.enrollment.get_if<EnrollmentState::Enrolled>();
    ASSERT_NE(enrolled, nullptr);
    EXPECT_EQ(enrolled->approval.method, quillmere::LocalApprovalMethod::InteractiveConsole);
    EXPECT_EQ(after.audit_log[1].event.action, "node.enrollment.approved");
  } else {
    EXPECT_EQ(approve.status, 1);
    EXPECT_EQ(approve.out, kPrompt);
    EXPECT_EQ(approve.err, "Error: \"approval declined at console\"\n");
    EXPECT_TRUE(after.enrollment.is<EnrollmentState::PendingOwnerApproval>());
    EXPECT_EQ(after.audit_log[1].event.action, "node.enrollment.approve_refused");
  }
}

// Surrounding spaces, tabs and CR are trimmed, and a missing line end is accepted. Only the
// lower-case word "yes" on the first line approves, so "no\nyes" declines. Empty input, end of
// input and no standard input all decline.
INSTANTIATE_TEST_SUITE_P(Answers, EnrollApprovePrompt,
                         ::testing::Values(ConsoleAnswer{"Yes", Stdin::text("yes\n"), true},
                                           ConsoleAnswer{"YesWithSpacesAround", Stdin::text(" yes \n"), true},
                                           ConsoleAnswer{"YesWithTabAndCrlf", Stdin::text("\tyes\r\n"), true},
                                           ConsoleAnswer{"YesWithoutLineEnd", Stdin::text("yes"), true},
                                           ConsoleAnswer{"OnlyTheFirstLineCounts", Stdin::text("no\nyes\n"), false},
                                           ConsoleAnswer{"Capitalised", Stdin::text("Yes\n"), false},
                                           ConsoleAnswer{"UpperCase", Stdin::text("YES\n"), false},
                                           ConsoleAnswer{"SingleY", Stdin::text("y\n"), false},
                                           ConsoleAnswer{"YesPlease", Stdin::text("yes please\n"), false},
                                           ConsoleAnswer{"EmptyLine", Stdin::text("\n"), false},
                                           ConsoleAnswer{"EndOfInput", Stdin::text(""), false},
                                           ConsoleAnswer{"NoStandardInput", Stdin::none(), false}),
                         ParamName{});

// The owner at a terminal sees what they approve before the prompt. Answers
// from a pipe or a file (scripts) get the prompt alone, as above.
TEST_F(EnrollCli, AtATerminalThePendingOffersFactsComeBeforeThePrompt) {
  pending_node();
  const quillmere::NodeState before = state();
  const auto& pending = *before.enrollment.get_if<EnrollmentState::PendingOwnerApproval>();
  // The public key text is 64 characters and is shown in full in the facts block.
  ASSERT_EQ(pending.public_key.text().size(), 64u);
  const CliRun approve = run_on_terminal({"enroll", "approve"}, "yes\n");
  EXPECT_EQ(approve.status, 0);
  EXPECT_EQ(approve.out, "Pending enrollment:\n  control plane  acme-cp\n  key id         " +
                             pending.key_id.to_string() + "\n  public key     " + pending.public_key.text() + "\n" +
                             kPrompt + kEnrolled);
}

// With standard input closed, the first file the program opens would take
// descriptor 0; the answer must never be read from such a file.
TEST_F(EnrollCli, ClosedStandardInputNeverReadsTheAnswerFromAnotherFile) {
  pending_node();
  // The lock file holds "yes". If it opened as descriptor 0 while standard input was closed, it
  // would approve the enrollment.
  sandbox().write_file("node-state.json.lock", "yes\n");
  const CliRun approve = run({"enroll", "approve"}, Stdin::none());
  EXPECT_EQ(approve.status, 1);
  EXPECT_EQ(approve.err, "Error: \"approval declined at console\"\n");
  EXPECT_NE(state().enrollment.get_if<EnrollmentState::PendingOwnerApproval>(), nullptr);
}

// A console that cannot be read is an OS error, not a declined approval:
// nothing is recorded or saved.
TEST_F(EnrollCli, UnreadableConsoleIsAnOsErrorAndSavesNothing) {
  pending_node();
  const std::optional<std::string> before = sandbox().read_file("node-state.json");
  // A directory given as standard input opens but fails on read with IsADirectory.
  const CliRun approve = run({"enroll", "approve"}, Stdin::from_file(sandbox().dir().string()));
  EXPECT_EQ(approve.status, 1);
  // The prompt is printed before the read fails.
  EXPECT_EQ(approve.out, "Approve this enrollment at this node's own console? Type 'yes' to confirm: ");
  EXPECT_EQ(approve.err, "Error: Os { code: 21, kind: IsADirectory, message: \"Is a directory\" }\n");
  // The state file is byte-for-byte unchanged, and no refusal event is saved.
  EXPECT_EQ(sandbox().read_file("node-state.json"), before);
}

TEST_F(EnrollCli, ApprovalTimeIsWhenTheCommandStarted) {
  pending_node();
  ASSERT_EQ(run({"enroll", "approve"}, Stdin::text("yes\n")).status, 0);
  const quillmere::NodeState after = state();
  const auto* enrolled = after.enrollment.get_if<EnrollmentState::Enrolled>();
  ASSERT_NE(enrolled, nullptr);
  // The enrollment, approval and last audit event share one timestamp, fixed once per command.
  EXPECT_EQ(enrolled->enrolled_at, enrolled->approval.approved_at);
  EXPECT_EQ(enrolled->enrolled_at, after.audit_log.back().event.occurred_at);
}

TEST_F(EnrollCli, RevokeOfAnEnrollmentLeavesNoAuthority) {
  enroll_node();
  const CliRun revoke = run({"enroll", "revoke"});
  EXPECT_EQ(revoke.status, 0);
  EXPECT_EQ(revoke.out, "revoked. control plane 'acme-cp' no longer has any authority over this node.\n");
  EXPECT_EQ(revoke.err, "");
  const quillmere::NodeState after = state();
  const auto* revoked = after.enrollment.get_if<EnrollmentState::Revoked>();
  ASSERT_NE(revoked, nullptr);
  EXPECT_EQ(revoked->previously.str(), "acme-cp");
  const brackfern::AuditEvent& event = after.audit_log.back().event;
  EXPECT_EQ(event.action, "node.enrollment.revoked");
  EXPECT_EQ(event.target.target_id, "acme-cp");
  // Revocation is logged at Notice severity.
  EXPECT_EQ(event.severity, brackfern::Severity::Notice);
  EXPECT_EQ(revoked->revoked_at, event.occurred_at);

  // A bundle from the revoked control plane is no longer let in.
  mint_bundle(1, "b1.json");
  // After revocation, admission refuses a bundle from the former control plane as not_enrolled.
  EXPECT_EQ(apply("b1.json").err, "Error: \"bundle refused at admission: not_enrolled\"\n");
}

// Revoking a pending offer succeeds. Revoking again is refused, yet the refusal is still recorded
// and saved.
TEST_F(EnrollCli, RevokeOfAPendingOfferAndThenAgain) {
  pending_node();
  const CliRun first = run({"enroll", "revoke"});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, "revoked. control plane 'acme-cp' no longer has any authority over this node.\n");

  const std::string before = state_text();
  const CliRun second = run({"enroll", "revoke"});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "Error: \"revoke refused: cannot revoke: node is not currently enrolled or pending\"\n");
  EXPECT_NE(state_text(), before);
  // All three events appear in order: pending offer, revocation, then refused revocation.
  EXPECT_EQ(actions(), (std::vector<std::string>{"node.enrollment.offer_pending", "node.enrollment.revoked",
                                                 "node.enrollment.revoke_refused"}));
  EXPECT_TRUE(state().enrollment.is<EnrollmentState::Revoked>());
}

// A refused revoke on a fresh node is still the node's first audit event. It sets the sequence to
// 1 and creates the audit head.
TEST_F(EnrollCli, RevokeOfAFreshNodeIsRefusedRecordedAndSaved) {
  init_node();
  const CliRun revoke = run({"enroll", "revoke"});
  EXPECT_EQ(revoke.status, 1);
  EXPECT_EQ(revoke.err, "Error: \"revoke refused: cannot revoke: node is not currently enrolled or pending\"\n");
  const quillmere::NodeState after = state();
  EXPECT_TRUE(after.enrollment.is<EnrollmentState::Unenrolled>());
  ASSERT_EQ(after.audit_log.size(), 1u);
  EXPECT_EQ(after.audit_log[0].event.action, "node.enrollment.revoke_refused");
  EXPECT_EQ(after.audit_sequence, 1u);
  EXPECT_TRUE(after.audit_head.has_value());
}

}  // namespace
}  // namespace zidazavavide::testing
