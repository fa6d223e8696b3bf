#pragma once

// The node state as one JSON document: what it holds and how it reads and
// writes as JSON. The file it lives in is state_file.hpp's.

#include <quillmere/contracts/enrollment.hpp>
#include <quillmere/contracts/service_bundle.hpp>
#include <quillmere/engine/audit_log.hpp>
#include <quillmere/engine/node_identity.hpp>

#include <brackfern/contracts/json_read.hpp>
#include <brackfern/contracts/json_value.hpp>
#include <brackfern/crypto/content_hash.hpp>

#include <cstdint>
#include <optional>

namespace quillmere {

// The whole state document. Members are written in declaration order; the
// three optional members are written as null when absent (unlike every other
// document, which leaves absent members out). On reading, identity,
// enrollment, audit_sequence and audit_log are required; committed,
// previous_committed and audit_head may be null or missing; members of other
// names are ignored and dropped on the next save.
struct NodeState {
  NodeIdentity identity;
  EnrollmentState enrollment;
  std::optional<CommittedBundle> committed;
  std::optional<CommittedBundle> previous_committed;
  std::optional<brackfern::ContentHash> audit_head;  // hash of the newest audit event
  std::uint64_t audit_sequence = 0;                  // the chain's sequence counter
  AuditLog audit_log;                                // oldest first; only ever grows

  // A new node: unenrolled, nothing committed, an empty audit log.
  [[nodiscard]] static NodeState create(NodeIdentity identity);

  [[nodiscard]] brackfern::JsonValue to_json() const;
  // Fails with the reader's error and position ("missing field `identity`",
  // "invalid type: ..., expected struct NodeState", ...).
  [[nodiscard]] static brackfern::JsonResult<NodeState> from_json(brackfern::JsonSource& source);
  friend bool operator==(const NodeState&, const NodeState&) = default;
};

}  // namespace quillmere
