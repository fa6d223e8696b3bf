/*
 * Tests how record_event builds a hash-linked, signed audit chain on a NodeState and how
 * verify_audit checks it. Each recorded event takes the next sequence number, carries the current
 * audit_head as its previous hash, and then moves the head forward. If the head is reset, the
 * chain starts again at sequence 1 whatever sequence is stored. Verification rejects that broken
 * link, and it also rejects edited events and keys that do not match.
 */
#include <quillmere/engine/node_state.hpp>

#include <gtest/gtest.h>

#include "node_fixtures.hpp"

#include <string>
#include <utility>

namespace quillmere {
namespace {

using test_support::fixed_new_node;
using test_support::sample_event;

TEST(RecordEvent, ChainsSignsAndCountsEvents) {
  NodeState state = fixed_new_node();
  ASSERT_TRUE(record_event(state, sample_event("node.enrollment.offer_received")).has_value());
  ASSERT_EQ(state.audit_log.size(), 1u);
  EXPECT_EQ(state.audit_sequence, 1u);
  EXPECT_EQ(state.audit_log[0].sequence, 1u);
  EXPECT_FALSE(state.audit_log[0].event.previous_event_hash.has_value());
  ASSERT_TRUE(state.audit_head.has_value());
  const std::string first_head = state.audit_head->to_string();
  // rfind with position 0 checks only for the prefix. The head is "blake3:" plus 64 characters,
  // which gives 71 in all.
  EXPECT_EQ(first_head.rfind("blake3:", 0), 0u);
  EXPECT_EQ(first_head.size(), 7u + 64u);

  ASSERT_TRUE(record_event(state, sample_event("node.enrollment.approved")).has_value());
  ASSERT_EQ(state.audit_log.size(), 2u);
  EXPECT_EQ(state.audit_sequence, 2u);
  EXPECT_EQ(state.audit_log[1].sequence, 2u);
  ASSERT_TRUE(state.audit_log[1].event.previous_event_hash.has_value());
  EXPECT_EQ(state.audit_log[1].event.previous_event_hash->to_string(), first_head);
  EXPECT_NE(state.audit_head->to_string(), first_head);
  EXPECT_TRUE(verify_audit(state).has_value());
}

TEST(RecordEvent, ANullHeadStartsAFreshChainWhateverTheStoredSequence) {
  NodeState state = fixed_new_node();
  ASSERT_TRUE(record_event(state, sample_event("node.enrollment.offer_received")).has_value());
  // Clearing the head while leaving the first event in the log and setting the stored sequence to
  // 4 shows that the head alone decides whether the chain restarts.
  state.audit_head.reset();
  state.audit_sequence = 4;
  ASSERT_TRUE(record_event(state, sample_event("node.enrollment.approved")).has_value());
  EXPECT_EQ(state.audit_sequence, 1u);
  EXPECT_EQ(state.audit_log.back().sequence, 1u);
  EXPECT_FALSE(state.audit_log.back().event.previous_event_hash.has_value());
  auto verified = verify_audit(state);
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error().message(),
            "validation failed: audit chain broken at sequence 1: previous-hash link does not match the preceding "
            "event");
}

TEST(VerifyAudit, AnEditedEventOrAnotherNodesKeyFailsTheSignature) {
  NodeState state = fixed_new_node();
  EXPECT_TRUE(verify_audit(state).has_value());  // the empty log verifies
  ASSERT_TRUE(record_event(state, sample_event("node.enrollment.offer_received")).has_value());
  ASSERT_TRUE(record_event(state, sample_event("node.enrollment.approved")).has_value());

  // The copy keeps the first event untouched and changes only the action of the second one, so the
  // hash links still line up and only the signature check can catch the edit.
  NodeState edited = state;
  brackfern::SignedAuditEvent changed = state.audit_log[1];
  changed.event.action = "node.enrollment.revoked";
  edited.audit_log = AuditLog();
  edited.audit_log.push_back(state.audit_log[0]);
  edited.audit_log.push_back(std::move(changed));
  auto edited_result = verify_audit(edited);
  ASSERT_FALSE(edited_result.has_value());
  EXPECT_EQ(edited_result.error().debug(), "Core(SignatureInvalid)");

  NodeState other_key = state;
  // Same node id, but a newly generated key, so the stored signatures no longer verify under the
  // identity's key.
  other_key.identity = NodeIdentity::generate(state.identity.node_id);
  auto other_result = verify_audit(other_key);
  ASSERT_FALSE(other_result.has_value());
  EXPECT_EQ(other_result.error().debug(), "Core(SignatureInvalid)");
}

}  // namespace
}  // namespace quillmere
