/*
 * Shared fixtures for the engine's state tests. fixed_new_node always builds a node from the same
 * node id and seed, so recorded signatures and hashes come from the same identity in every test.
 * sample_event builds a successful, System-actor authentication event with a fixed target and
 * time, and only the action changes.
 */
#pragma once

// A fixed node and a sample event, shared by the engine's state tests.

#include <quillmere/engine/node_state.hpp>

#include <brackfern/audit/audit_event.hpp>
#include <brackfern/contracts/timestamp.hpp>

#include <optional>
#include <string>

namespace quillmere::test_support {

inline constexpr const char* kNodeId = "6f1c2b7e-3d4a-4c5b-9e8f-0a1b2c3d4e5f";
inline constexpr const char* kSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";

// The dereference assumes kNodeId parses as a NodeId.
inline NodeState fixed_new_node() {
  return NodeState::create(NodeIdentity{*brackfern::NodeId::from_str(kNodeId), kSeed});
}

inline brackfern::AuditEvent sample_event(const std::string& action) {
  return brackfern::AuditEvent::create(brackfern::ProductId::from_static("quillmere"),
                                       brackfern::Actor{brackfern::ActorType::System, std::nullopt, std::nullopt},
                                       brackfern::Target{"control_plane", std::string("acme-cp")}, action,
                                       brackfern::AuditResult::Success, brackfern::AuditCategory::Authentication,
                                       brackfern::Timestamp::from_unix(1'772'352'900));
}

}  // namespace quillmere::test_support
