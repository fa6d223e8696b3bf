/*
 * Appends events to a node's signed audit chain and checks that chain, both with the signing key
 * of the node's identity. record_event resumes the chain from the stored head and sequence, signs
 * the event, then writes back the head, the sequence and the signed entry.
 */
#include <quillmere/engine/audit_recording.hpp>

#include <brackfern/audit/audit_chain.hpp>

#include <utility>

namespace quillmere {

std::expected<void, QuillmereError> record_event(NodeState& state, brackfern::AuditEvent event) {
  auto key = state.identity.signing_key();
  // A missing key returns before the chain or the state is touched.
  if (!key) return std::unexpected(std::move(key.error()));
  brackfern::AuditChain chain = brackfern::AuditChain::resume(state.audit_head, state.audit_sequence);
  brackfern::SignedAuditEvent signed_event = chain.append(std::move(event), *key);
  state.audit_head = chain.head();
  state.audit_sequence = chain.sequence();
  state.audit_log.push_back(std::move(signed_event));
  return {};
}

std::expected<void, QuillmereError> verify_audit(const NodeState& state) {
  auto key = state.identity.signing_key();
  if (!key) return std::unexpected(std::move(key.error()));
  auto verified = state.audit_log.verify_chain(key->verifying_key());
  if (!verified) return std::unexpected(QuillmereError(std::move(verified.error())));
  return {};
}

}  // namespace quillmere
