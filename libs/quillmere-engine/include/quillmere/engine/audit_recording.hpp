#pragma once

// Adding to the node's audit chain and checking it, with the node's own key.

#include <quillmere/contracts/quillmere_error.hpp>
#include <quillmere/engine/state_document.hpp>

#include <brackfern/audit/audit_event.hpp>

#include <expected>

namespace quillmere {

// Signs `event` with the node's audit key and appends it to the state's audit
// chain: audit_head, audit_sequence and audit_log change together, and only on
// success. A null audit_head starts a fresh chain (the stored sequence is then
// not used). Fails with the error of NodeIdentity::signing_key or with the
// chain's CoreError (as Core), leaving the state untouched. Writes no file.
[[nodiscard]] std::expected<void, QuillmereError> record_event(NodeState& state, brackfern::AuditEvent event);

// Verifies the whole audit log, in stored order, against the node's audit key.
// Fails with the error of NodeIdentity::signing_key or the chain's first
// CoreError (as Core). audit_head and audit_sequence are not compared.
[[nodiscard]] std::expected<void, QuillmereError> verify_audit(const NodeState& state);

}  // namespace quillmere
