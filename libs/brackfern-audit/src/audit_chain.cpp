/*
 * Builds and checks the signed audit chain. append links an event to the chain's head, then signs
 * and BLAKE3-hashes the event's canonical bytes and advances head and sequence. ChainVerifier
 * repeats that walk on a stored log, keeping the previous hash and the expected sequence between
 * calls, so entries must be passed in log order. verify_chain runs one ChainVerifier over a span
 * of entries.
 */
#include <brackfern/audit/audit_chain.hpp>

#include <brackfern/audit/audit_documents.hpp>
#include <brackfern/crypto/canonical_document.hpp>

#include <limits>
#include <utility>

namespace brackfern {

namespace {

// Saturates: a sequence of 2^64 - 1 stays there instead of wrapping to 0.
std::uint64_t next_sequence(std::uint64_t sequence) {
  return sequence == std::numeric_limits<std::uint64_t>::max() ? sequence : sequence + 1;
}

CoreError broken_link(std::uint64_t sequence) {
  return CoreError::validation("audit chain broken at sequence " + std::to_string(sequence) +
                               ": previous-hash link does not match the preceding event");
}

CoreError sequence_gap(std::uint64_t expected, std::uint64_t found) {
  return CoreError::validation("audit chain sequence gap: expected " + std::to_string(expected) + ", found " +
                               std::to_string(found));
}

// Writes the event bytes into `out`, replacing what it held; verification
// reuses one buffer for the whole log.
void write_event_bytes(const AuditEvent& event, std::string& out) {
  // append_canonical appends, so without the clear a reused buffer would keep the previous entry's
  // bytes in front.
  out.clear();
  json_doc::append_canonical(out, event);
}

}  // namespace

std::string audit_event_bytes(const AuditEvent& event) {
  std::string bytes;
  write_event_bytes(event, bytes);
  return bytes;
}

AuditChain AuditChain::resume(std::optional<ContentHash> head, std::uint64_t sequence) {
  AuditChain chain;
  // Without a head the chain stays empty and `sequence` is dropped, so the next append gives
  // sequence 1.
  if (head) {
    chain.head_ = std::move(head);
    chain.sequence_ = sequence;
  }
  return chain;
}

SignedAuditEvent AuditChain::append(AuditEvent event, const SigningKey& key) {
  // The link is set before the bytes are written, so the signature and the hash both cover it.
  event.previous_event_hash = head_;
  std::string bytes;
  write_event_bytes(event, bytes);
  const Signature signature = key.sign_bytes(std::string_view(bytes));
  ContentHash hash = blake3_hash(std::string_view(bytes));

  head_ = std::move(hash);
  sequence_ = next_sequence(sequence_);
  return SignedAuditEvent{std::move(event), sequence_, signature};
}

std::expected<void, CoreError> ChainVerifier::check(const SignedAuditEvent& entry) {
  write_event_bytes(entry.event, bytes_);
  return check_signed(bytes_, entry.signature, entry.event.previous_event_hash, entry.sequence);
}

std::expected<void, CoreError> ChainVerifier::check_signed(std::string_view bytes, const Signature& signature,
                                                           const std::optional<ContentHash>& previous_event_hash,
                                                           std::uint64_t sequence) {
  // The same bytes are verified and then hashed for the next entry's link.
  if (auto verified = signatures_.verify(bytes, signature); !verified) {
    return std::unexpected(std::move(verified.error()));
  }
  // ContentHash equality covers both the algorithm and all 32 digest bytes;
  // the first entry must carry no link at all.
  if (previous_event_hash != previous_) return std::unexpected(broken_link(sequence));
  // For the first entry previous_ is empty, so its own sequence is accepted as is. From then on
  // each entry must carry the previous sequence plus one, e.g. 7 after 6.
  if (previous_ && sequence != expected_sequence_) {
    return std::unexpected(sequence_gap(expected_sequence_, sequence));
  }
  // This hash is the link the next entry must carry.
  previous_ = blake3_hash(bytes);
  // Because this saturates, an entry after one at 2^64 - 1 must also carry 2^64 - 1.
  expected_sequence_ = next_sequence(sequence);
  return {};
}

// Stops at the first error, so only the earliest fault is reported. An empty span returns success.
std::expected<void, CoreError> verify_chain(std::span<const SignedAuditEvent> log, const VerifyingKey& key) {
  ChainVerifier verifier(key);
  for (const SignedAuditEvent& entry : log) {
    if (auto checked = verifier.check(entry); !checked) return checked;
  }
  return {};
}

}  // namespace brackfern
