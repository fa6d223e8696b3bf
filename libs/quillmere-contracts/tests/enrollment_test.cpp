// The enrollment state: every transition under every command, and its
// JSON form in the state file.

#include <quillmere/contracts/enrollment.hpp>

#include <brackfern/contracts/hex.hpp>
#include <brackfern/contracts/json_value.hpp>
#include <brackfern/contracts/testing/json_tree.hpp>

#include <gtest/gtest.h>

#include "enrollment_fixtures.hpp"

#include <array>
#include <cctype>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace quillmere {
namespace {

using brackfern::JsonValue;
using brackfern::KeyId;
using brackfern::SigningKey;
using brackfern::Timestamp;
using test_support::key_from;
using test_support::kNow;
using test_support::payload_for;
using test_support::sign_offer;

// ---------------------------------------------------------------------------
// Transitions

const auto kOldCp = brackfern::ControlPlaneId::from_static("cp-old");
// Kept in lower case, which is the form the documents below expect `key_id` to be written in.
const auto kOldKeyId = *KeyId::from_str("0e8f5a4c-1b2d-4e3f-9a5b-6c7d8e9f0a1b");
// A 64-character text, "ab" then 62 ones; the documents below expect it written verbatim under
// `public_key`.
const ControlPlaneKeyMaterial kOldKey("ab" + std::string(62, '1'));
// Kept apart from kNow so that each expected state shows whether a transition stamped the new time
// or kept the old one.
const Timestamp kEarlier = Timestamp::from_unix(1772000000);

// Each helper builds a fresh state from the old control plane at kEarlier, so every case starts
// from its own value.
EnrollmentState unenrolled() {
  return EnrollmentState::Unenrolled{};
}
EnrollmentState pending() {
  return EnrollmentState::PendingOwnerApproval{kOldCp, kOldKeyId, kOldKey, kEarlier};
}
EnrollmentState enrolled() {
  return EnrollmentState::Enrolled{kOldCp, kOldKeyId, kOldKey, kEarlier,
                                   LocalOwnerApproval{kEarlier, LocalApprovalMethod::InteractiveConsole}};
}
EnrollmentState revoked() {
  return EnrollmentState::Revoked{kOldCp, kEarlier};
}

// The three operations every state is put through.
enum class Command { Offer, Approve, Revoke };

struct TransitionCase {
  const char* name;
  EnrollmentState from;
  Command command;
  std::variant<EnrollmentState, std::string> expected;  // the new state, or the refusal's debug form
};

// Four states times three commands gives the twelve rows below: each row either yields a state
// compared by value or is refused with a named error.
TEST(EnrollmentTransitionTest, EveryStateUnderEveryCommand) {
  const SigningKey key = key_from(5);
  // The offer comes from "cp-new" and carries a node hint, so a state built from it cannot be
  // mistaken for pending(), which holds "cp-old".
  EnrollmentOfferPayload offer = payload_for(key);
  offer.control_plane_id = brackfern::ControlPlaneId::from_static("cp-new");
  offer.node_hint = brackfern::NodeId::create();
  // Differs from enrolled()'s approval in both time and method, so an approval that kept the older
  // record would fail the comparison.
  const LocalOwnerApproval approval{kNow, LocalApprovalMethod::LocalConfigFile};

  // The pending state takes the control plane, key id and key from the offer and stamps the
  // receive time kNow; the node hint is not carried into it.
  const EnrollmentState fresh_pending =
      EnrollmentState::PendingOwnerApproval{offer.control_plane_id, offer.key_id, offer.public_key, kNow};
  // Approving keeps pending()'s control plane and key but takes kNow from the approval as
  // enrolled_at, not the offer's kEarlier.
  const EnrollmentState approved = EnrollmentState::Enrolled{kOldCp, kOldKeyId, kOldKey, kNow, approval};
  // A revocation keeps only the control plane it had and the revoke time.
  const EnrollmentState revoked_now = EnrollmentState::Revoked{kOldCp, kNow};

  const std::vector<TransitionCase> cases = {
      {"unenrolled, offer", unenrolled(), Command::Offer, fresh_pending},
      {"unenrolled, approve", unenrolled(), Command::Approve, std::string("NoPendingEnrollment")},
      {"unenrolled, revoke", unenrolled(), Command::Revoke, std::string("NothingToRevoke")},
      {"pending, offer replaces the older offer", pending(), Command::Offer, fresh_pending},
      {"pending, approve", pending(), Command::Approve, approved},
      {"pending, revoke", pending(), Command::Revoke, revoked_now},
      {"enrolled, offer discards the enrollment", enrolled(), Command::Offer, fresh_pending},
      {"enrolled, approve", enrolled(), Command::Approve, std::string("NoPendingEnrollment")},
      {"enrolled, revoke", enrolled(), Command::Revoke, revoked_now},
      {"revoked, offer", revoked(), Command::Offer, fresh_pending},
      {"revoked, approve", revoked(), Command::Approve, std::string("NoPendingEnrollment")},
      {"revoked, revoke again", revoked(), Command::Revoke, std::string("NothingToRevoke")},
  };
  for (const TransitionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // An offer is handed only the payload and the time, never c.from, so all four Offer rows
    // expect the same fresh_pending whatever state they start in.
    std::expected<EnrollmentState, QuillmereError> result = [&]() -> std::expected<EnrollmentState, QuillmereError> {
      switch (c.command) {
        case Command::Offer:
          return receive_enrollment_offer(offer, kNow);
        case Command::Approve:
          return approve_pending_enrollment(c.from, approval);
        case Command::Revoke:
          return revoke_enrollment_locally(c.from, kNow);
      }
      // Reached only if `command` holds none of the three enumerators, so that every path returns
      // a value.
      return std::unexpected(QuillmereError(quillmere_error::OfferInvalid{}));
    }();
    // A state in `expected` means the command must succeed and give exactly that state; a string
    // means it must fail with that error name.
    if (const auto* state = std::get_if<EnrollmentState>(&c.expected)) {
      ASSERT_TRUE(result.has_value()) << result.error().debug();
      // On a mismatch, the state actually produced is printed as pretty JSON.
      EXPECT_EQ(*result, *state) << brackfern::write_pretty_json(result->to_json());
    } else {
      ASSERT_FALSE(result.has_value());
      // debug() gives the error's variant name, such as "NoPendingEnrollment", not its user-facing
      // message.
      EXPECT_EQ(result.error().debug(), std::get<std::string>(c.expected));
    }
  }
}

// The user-facing text of both refusals, as distinct from the variant names checked above.
TEST(EnrollmentTransitionTest, RefusalMessages) {
  auto approve =
      approve_pending_enrollment(unenrolled(), LocalOwnerApproval{kNow, LocalApprovalMethod::LocalConfigFile});
  ASSERT_FALSE(approve.has_value());
  EXPECT_EQ(approve.error().message(), "cannot approve enrollment: no offer is pending local owner review");
  // Per the table, only a pending or enrolled node can be revoked, so a second revoke is refused.
  auto revoke = revoke_enrollment_locally(revoked(), kNow);
  ASSERT_FALSE(revoke.has_value());
  EXPECT_EQ(revoke.error().message(), "cannot revoke: node is not currently enrolled or pending");
}

// ---------------------------------------------------------------------------
// Documents

TEST(EnrollmentStateJsonTest, WritesStatusFirstThenTheVariantMembers) {
  // Each case pairs a state with the exact pretty text it must write and read back from.
  struct Case {
    const char* name;
    EnrollmentState state;
    std::string text;
  };
  // The key text is spliced into the expected documents rather than repeated literally.
  const std::string key_text = kOldKey.text();
  // Every document puts `status` first and the variant's members after it; the revoked form names
  // its old control plane `previously`, and the enrolled form nests the approval as an object.
  const std::vector<Case> cases = {
      {"unenrolled", unenrolled(), "{\n  \"status\": \"unenrolled\"\n}"},
      {"pending", pending(),
       "{\n  \"status\": \"pending_owner_approval\",\n  \"control_plane_id\": \"cp-old\",\n  \"key_id\": "
       "\"0e8f5a4c-1b2d-4e3f-9a5b-6c7d8e9f0a1b\",\n  \"public_key\": \"" +
           key_text + "\",\n  \"offered_at\": \"2026-02-25T06:13:20Z\"\n}"},
      {"enrolled", enrolled(),
       "{\n  \"status\": \"enrolled\",\n  \"control_plane_id\": \"cp-old\",\n  \"key_id\": "
       "\"0e8f5a4c-1b2d-4e3f-9a5b-6c7d8e9f0a1b\",\n  \"public_key\": \"" +
           key_text +
           "\",\n  \"enrolled_at\": \"2026-02-25T06:13:20Z\",\n  \"approval\": {\n    \"approved_at\": "
           "\"2026-02-25T06:13:20Z\",\n    \"method\": \"interactive_console\"\n  }\n}"},
      {"revoked", revoked(),
       "{\n  \"status\": \"revoked\",\n  \"previously\": \"cp-old\",\n  \"revoked_at\": \"2026-02-25T06:13:20Z\"\n}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // status() is the case name, except for "pending", whose status string is
    // "pending_owner_approval".
    EXPECT_EQ(c.state.status(), c.name == std::string("pending") ? "pending_owner_approval" : c.name);
    // Writing is compared byte for byte, so member order, two-space indentation and the absence of
    // a trailing newline are all fixed.
    EXPECT_EQ(brackfern::write_pretty_json(c.state.to_json()), c.text);
    // Reading the expected text back must give the same state, so writing and reading agree in
    // both directions.
    auto parsed = brackfern::parse_json(c.text);
    ASSERT_TRUE(parsed.has_value());
    auto read = brackfern::read_tree<EnrollmentState>(*parsed);
    ASSERT_TRUE(read.has_value()) << read.error().debug();
    EXPECT_EQ(*read, c.state);
  }
}

// read_tree reads an already parsed value, so any error here carries a message but is checked
// without a position.
TEST(EnrollmentStateJsonTest, ReadingFindsStatusAnywhereAndIgnoresOtherMembers) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: reads
  };
  // Successful reads cover `status` as the last member, an unknown member of any type, and
  // upper-case key text; failures cover a missing or unknown status, a missing variant member and
  // an unknown approval method.
  const std::vector<Case> cases = {
      {"status last", R"({"previously": "cp-a", "revoked_at": "2026-03-01T08:15:00Z", "status": "revoked"})", ""},
      {"unknown members ignored", R"({"status": "unenrolled", "control_plane_id": 5})", ""},
      {"upper-case key kept as given",
       R"({"status": "pending_owner_approval", "control_plane_id": "cp-a", "key_id": "0e8f5a4c-1b2d-4e3f-9a5b-6c7d8e9f0a1b", "public_key": "ABCDEF", "offered_at": "2026-03-01T08:15:00Z"})",
       ""},
      {"no status", R"({"previously": "cp-a"})", "missing field `status`"},
      {"unknown status", R"({"status": "paused"})",
       "unknown variant `paused`, expected one of `unenrolled`, `pending_owner_approval`, `enrolled`, `revoked`"},
      {"variant member missing", R"({"status": "revoked", "previously": "cp-a"})", "missing field `revoked_at`"},
      {"approval method unknown",
       R"({"status": "enrolled", "control_plane_id": "cp-a", "key_id": "0e8f5a4c-1b2d-4e3f-9a5b-6c7d8e9f0a1b", "public_key": "00", "enrolled_at": "2026-03-01T08:15:00Z", "approval": {"approved_at": "2026-03-01T08:15:00Z", "method": "remote"}})",
       "unknown variant `remote`, expected `interactive_console` or `local_config_file`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = brackfern::parse_json(c.text);
    ASSERT_TRUE(parsed.has_value());
    auto read = brackfern::read_tree<EnrollmentState>(*parsed);
    // Offset 4 is just past "{\n  " (one brace, one newline and two spaces), so `status` comes
    // first when rewritten even if the input put it last.
    if (c.error.empty()) {
      ASSERT_TRUE(read.has_value()) << read.error().debug();
      EXPECT_EQ(brackfern::write_pretty_json(read->to_json()).find("\"status\""), 4u);
    } else {
      ASSERT_FALSE(read.has_value());
      // Only the message is compared here, since a tree read carries no text position.
      EXPECT_EQ(read.error().message, c.error);
    }
  }
}

// The status is judged where it stands (before anything after it, even a
// syntax error), and a second status at once; every other problem, a
// repeated name too, only once the whole object is read, so at its closing
// brace (an approval method that is no string as a value of the wrong type).
TEST(EnrollmentStateJsonTest, StatusIsJudgedWhereItIsAndTheRestAtTheClosingBrace) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Builds an enrolled document whose approval method is whatever raw JSON is passed, so
  // non-string values can be placed there; the document ends in two closing braces.
  const auto enrolled_with = [](const std::string& method) {
    return R"({"status": "enrolled", "control_plane_id": "cp-a", "key_id": "0e8f5a4c-1b2d-4e3f-9a5b-6c7d8e9f0a1b", )"
           R"("public_key": "00", "enrolled_at": "2026-03-01T08:15:00Z", "approval": )"
           R"({"approved_at": "2026-03-01T08:15:00Z", "method": )" +
           method + "}}";
  };
  // An integer where the method's name is expected.
  const std::string enrolled = enrolled_with("7");
  // Columns count from 1, so column text.size() is the last character, the outer closing brace:
  // the error is reported where the whole object ends.
  const auto at_end = [](const std::string& message, const std::string& text) {
    return "Error(\"" + message + "\", line: 1, column: " + std::to_string(text.size()) + ")";
  };
  // A repeated `previously` is not refused where it stands but only at the closing brace.
  const std::string repeated_previously =
      R"({"status": "revoked", "previously": "cp-a", "previously": "cp-b", "revoked_at": "2026-03-01T08:15:00Z"})";
  // Swaps the 11 characters of `"method": 7` for two method members, putting the repeat inside the
  // nested approval object.
  std::string repeated_in_approval = enrolled;
  repeated_in_approval.replace(repeated_in_approval.find(R"("method": 7)"), 11,
                               R"("method": "local_config_file", "method": "interactive_console")");
  // A repeat inside an unknown, otherwise ignored member is still refused at the outer end.
  const std::string repeated_unknown = R"({"status": "unenrolled", "x": {"a": 1, "a": 2}})";
  // In `{"status": 5}` the 5 stands at column 12, before the brace at 13, so a bad status is
  // judged at its value. A second `status` at column 44 is refused as soon as its name is read,
  // before the bad key_id is judged. "paused" ends at column 19 with or without the later `tru`.
  const std::vector<Case> cases = {
      {R"({"status": 5})", R"(Error("invalid type: integer `5`, expected variant identifier", line: 1, column: 12))"},
      {R"({"status": ["revoked"]})",
       R"(Error("invalid type: sequence, expected variant identifier", line: 1, column: 11))"},
      {R"({"status": "paused", "x": 1})",
       R"(Error("unknown variant `paused`, expected one of `unenrolled`, `pending_owner_approval`, `enrolled`, `revoked`", line: 1, column: 19))"},
      {R"({"status": "revoked", "previously": 5, "revoked_at": "x"})",
       R"(Error("invalid type: integer `5`, expected a string", line: 1, column: 57))"},
      {R"({"previously": "cp-a", "revoked_at": "yesterday", "status": "revoked"})",
       R"(Error("validation failed: invalid RFC 3339 timestamp \"yesterday\": the 'year' component could not be parsed", line: 1, column: 70))"},
      {enrolled, at_end("invalid type: integer `7`, expected variant identifier", enrolled)},
      {enrolled_with("[1]"), at_end("invalid type: sequence, expected variant identifier", enrolled_with("[1]"))},
      {R"({"key_id": 5, "status": "enrolled", "status": "x"})",
       R"(Error("duplicate field `status`", line: 1, column: 44))"},
      {R"({"status": "paused", "x": tru})",
       R"(Error("unknown variant `paused`, expected one of `unenrolled`, `pending_owner_approval`, `enrolled`, `revoked`", line: 1, column: 19))"},
      {repeated_previously, at_end("duplicate field `previously`", repeated_previously)},
      {repeated_in_approval, at_end("duplicate field `method`", repeated_in_approval)},
      {repeated_unknown, at_end("duplicate field `a`", repeated_unknown)},
      // A syntax error after a repeated name comes before the object's end.
      {R"({"status": "revoked", "previously": "a", "previously": "b", "revoked_at": tru})",
       R"(Error("expected ident", line: 1, column: 78))"},
      {R"({"status": "unenrolled", "x": {"y": 1 "z": 2}})", R"(Error("expected `,` or `}`", line: 1, column: 39))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Parses and reads the text in one pass, so the debug form of the error carries its line and
    // column.
    auto read = brackfern::read_document<EnrollmentState>(c.text);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().debug(), c.error);
  }
}

// Text written in upper case is read back two ways: the public key keeps its case, while the key
// id is written back in lower case.
TEST(EnrollmentStateJsonTest, KeyMaterialIsKeptExactlyAsGiven) {
  auto parsed = brackfern::parse_json(
      R"({"status": "pending_owner_approval", "control_plane_id": "cp-a", "key_id": "0E8F5A4C-1B2D-4E3F-9A5B-6C7D8E9F0A1B", "public_key": "ABCDEF", "offered_at": "2026-03-01T08:15:00Z"})");
  ASSERT_TRUE(parsed.has_value());
  auto read = brackfern::read_tree<EnrollmentState>(*parsed);
  ASSERT_TRUE(read.has_value()) << read.error().debug();
  // Null when the read state is any variant other than PendingOwnerApproval.
  const auto* state = read->get_if<EnrollmentState::PendingOwnerApproval>();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->public_key.text(), "ABCDEF");
  EXPECT_EQ(state->key_id.to_string(), "0e8f5a4c-1b2d-4e3f-9a5b-6c7d8e9f0a1b");
}

// An offer payload with no node hint writes four members, control_plane_id first and offered_at
// last; with a hint the member is added.
TEST(EnrollmentOfferPayloadTest, NodeHintIsOmittedWhenAbsentAndUnknownMembersAreIgnored) {
  EnrollmentOfferPayload payload = payload_for(key_from(1));
  const JsonValue without_hint = payload.to_json();
  EXPECT_EQ(without_hint.find("node_hint"), nullptr);
  const auto* members = without_hint.as_object();
  ASSERT_NE(members, nullptr);
  ASSERT_EQ(members->size(), 4u);
  EXPECT_EQ((*members)[0].key, "control_plane_id");
  EXPECT_EQ((*members)[3].key, "offered_at");

  payload.node_hint = brackfern::NodeId::create();
  JsonValue written = payload.to_json();
  ASSERT_NE(written.find("node_hint"), nullptr);
  // Added after writing, to show that reading skips a member it does not know.
  written.add("extra", true);
  auto read = brackfern::read_tree<EnrollmentOfferPayload>(written);
  ASSERT_TRUE(read.has_value()) << read.error().debug();
  EXPECT_EQ(*read, payload);

  // An explicit null node_hint reads the same as one left out.
  auto text = brackfern::parse_json(
      R"({"control_plane_id": "cp-a", "key_id": "0e8f5a4c-1b2d-4e3f-9a5b-6c7d8e9f0a1b", "public_key": "x", "offered_at": "2026-03-01T08:15:00Z", "node_hint": null})");
  ASSERT_TRUE(text.has_value());
  auto with_null = brackfern::read_tree<EnrollmentOfferPayload>(*text);
  ASSERT_TRUE(with_null.has_value()) << with_null.error().debug();
  EXPECT_FALSE(with_null->node_hint.has_value());
}

}  // namespace
}  // namespace quillmere
