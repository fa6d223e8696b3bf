// enroll offer run through the real binary: its lines, the events it
// appends and whether it saves; and what every enroll command does with
// an event it cannot sign or a state that is not there.

#include "enroll_fixture.hpp"

#include <quillmere/contracts/enrollment.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zidazavavide::testing {
namespace {

using namespace enroll_testing;
using quillmere::EnrollmentState;

// An accepted offer moves the enrollment to PendingOwnerApproval and starts a fresh node's audit
// log. Both the actor id and the target id carry the offer's control-plane id, which is "acme-cp"
// from keygen's default.
TEST_F(EnrollCli, AcceptedOfferIsPendingAndRecorded) {
  init_node();
  keygen();
  mint_offer();
  const CliRun offer = run({"enroll", "offer", "offer.json"});
  EXPECT_EQ(offer.status, 0);
  EXPECT_EQ(offer.out, kOfferAccepted);
  EXPECT_EQ(offer.err, "");

  const quillmere::NodeState after = state();
  const auto* pending = after.enrollment.get_if<EnrollmentState::PendingOwnerApproval>();
  ASSERT_NE(pending, nullptr);
  EXPECT_EQ(pending->control_plane_id.str(), "acme-cp");
  // The log must hold exactly one entry, at sequence 1 with no previous hash, so init_node
  // appended nothing and the offer event is the first link of the chain.
  ASSERT_EQ(after.audit_log.size(), 1u);
  const brackfern::AuditEvent& event = after.audit_log[0].event;
  EXPECT_EQ(after.audit_log[0].sequence, 1u);
  EXPECT_EQ(event.action, "node.enrollment.offer_pending");
  EXPECT_FALSE(event.previous_event_hash.has_value());
  EXPECT_EQ(event.actor.actor_id, "acme-cp");
  EXPECT_EQ(event.target.target_id, "acme-cp");
  // offered_at in the state is the node's own time of receipt.
  EXPECT_EQ(pending->offered_at, event.occurred_at);
}

// name becomes the test name through ParamName. message is the bare refusal text, which the test
// wraps through text_error_line before comparing it with standard error.
struct RefusedOffer {
  const char* name;
  std::function<void(std::string&)> edit;  // applied to a freshly minted offer
  std::string message;
};

class EnrollOfferRefusal : public EnrollCli, public ::testing::WithParamInterface<RefusedOffer> {};

// A refused offer is still saved. The refusal event is appended, so the file's bytes change while
// the enrollment stays Unenrolled. The event has an Unknown actor with no id, and it names only
// the target type.
TEST_P(EnrollOfferRefusal, IsRecordedAndSavedWithTheEnrollmentUnchanged) {
  init_node();
  keygen();
  mint_offer();
  edit_file("offer.json", GetParam().edit);
  const std::string before = state_text();

  const CliRun offer = run({"enroll", "offer", "offer.json"});
  EXPECT_EQ(offer.status, 1);
  EXPECT_EQ(offer.out, "");
  EXPECT_EQ(offer.err, text_error_line(GetParam().message));

  // This is the opposite of the unreadable-file test below: here a change to the bytes is
  // required, not forbidden.
  EXPECT_NE(state_text(), before);
  const quillmere::NodeState after = state();
  EXPECT_TRUE(after.enrollment.is<EnrollmentState::Unenrolled>());
  ASSERT_EQ(after.audit_log.size(), 1u);
  const brackfern::AuditEvent& event = after.audit_log[0].event;
  EXPECT_EQ(event.action, "node.enrollment.offer_refused");
  EXPECT_EQ(event.actor.actor_type, brackfern::ActorType::Unknown);
  EXPECT_FALSE(event.actor.actor_id.has_value());
  EXPECT_EQ(event.target.target_type, "control_plane");
  EXPECT_FALSE(event.target.target_id.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Offers, EnrollOfferRefusal,
    ::testing::Values(
        RefusedOffer{"ShortKey",
                     [](std::string& text) {
                       // The edit finds the member, skips its name and opening quote to reach the
                       // first hex digit, and then moves 63 more characters to the 64th. Erasing
                       // that one character leaves 63 digits, which is the count the expected
                       // message reports.
                       const std::string member = R"("public_key": ")";
                       text.erase(text.find(member) + member.size() + 63, 1);
                     },
                     "offer refused: invalid control-plane key material: expected 64 lowercase hex characters, got "
                     "63 characters"},
        RefusedOffer{"PayloadChangedAfterSigning",
                     replacing(R"("control_plane_id": "acme-cp")", R"("control_plane_id": "acme-cq")"),
                     "offer refused: signature verification failed"},
        RefusedOffer{"BundleContext", replacing("quillmere.enrollment_offer.v1", "quillmere.service_bundle.v1"),
                     "offer refused: validation failed: envelope associated data does not match the expected context"}),
    ParamName{});

// Failing to open or parse the file stops the command before any event is made, so the state bytes
// stay exactly as `node init` left them.
TEST_F(EnrollCli, UnreadableOrMalformedOfferFileSavesNothing) {
  init_node();
  const std::string before = state_text();

  const CliRun missing = run({"enroll", "offer", "missing.json"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "Error: Os { code: 2, kind: NotFound, message: \"No such file or directory\" }\n");
  EXPECT_EQ(state_text(), before);

  // The document stops after its 21st character, the comma, which is why the parser's message
  // gives column 21.
  sandbox().write_file("broken.json", "{\"format_version\": 1,");
  const CliRun broken = run({"enroll", "offer", "broken.json"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.err, "Error: Error(\"EOF while parsing a value\", line: 1, column: 21)\n");
  EXPECT_EQ(state_text(), before);
}

// The node is already Enrolled. An offer minted from a second key for "other-cp" replaces that
// enrollment with a new PendingOwnerApproval, and the accepted line names the new id.
TEST_F(EnrollCli, OfferWhileEnrolledReplacesTheEnrollmentWithTheNewPendingOffer) {
  enroll_node();
  keygen("other.json", "other-cp");
  mint_offer("other-offer.json", "other.json");
  const CliRun offer = run({"enroll", "offer", "other-offer.json"});
  EXPECT_EQ(offer.status, 0);
  EXPECT_EQ(offer.out,
            "offer accepted for review: control plane 'other-cp' — run `enroll approve` at this node's own console "
            "to continue.\n");
  const quillmere::NodeState after = state();
  const auto* pending = after.enrollment.get_if<EnrollmentState::PendingOwnerApproval>();
  ASSERT_NE(pending, nullptr);
  EXPECT_EQ(pending->control_plane_id.str(), "other-cp");
}

// The test damages the audit signing seed that pending_node saved, then runs all three commands.
// Each one must stop with the key-material error and leave the damaged text byte for byte, so no
// partial save happens.
TEST_F(EnrollCli, AnEventThatCannotBeSignedIsTheErrorAndNothingIsSaved) {
  pending_node();
  // A damaged audit key seed: 63 hex characters.
  std::string text = state_text();
  const std::string member = R"("audit_signing_key_seed": ")";
  // Erasing the first character of the seed value leaves 63 of its 64 hex characters.
  text.erase(text.find(member) + member.size(), 1);
  sandbox().write_file("node-state.json", text);

  for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
           {"enroll", "offer", "offer.json"}, {"enroll", "approve", "--yes"}, {"enroll", "revoke"}}) {
    SCOPED_TRACE(command[1]);
    const CliRun result = run(command);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error: InvalidKeyMaterial(\"node audit signing key seed is not 64 hex characters\")\n");
    EXPECT_EQ(state_text(), text);
  }
}

// keygen writes only cp.json. Reading the state fails first for every command, including offer,
// whose offer.json was never minted, and no command may create node-state.json.
TEST_F(EnrollCli, CommandsOnAMissingStateCreateNothing) {
  keygen();
  const std::vector<std::vector<std::string>> commands = {
      {"enroll", "offer", "offer.json"}, {"enroll", "approve", "--yes"}, {"enroll", "revoke"}};
  for (const auto& command : commands) {
    SCOPED_TRACE(command[1]);
    const CliRun result = run(command);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    // rfind at position 0 can only match at the start, so this checks the prefix and leaves the
    // platform's reason unchecked.
    EXPECT_EQ(result.err.rfind("Error: \"reading node state at node-state.json: ", 0), 0u) << result.err;
    EXPECT_FALSE(sandbox().exists("node-state.json"));
  }
}

}  // namespace
}  // namespace zidazavavide::testing
