/*
 * Builds, writes and reads a node's state document. Every member except the audit log goes through
 * the state's declaration. The log is written entry by entry under its own member name after those
 * members. On reading, it is picked up by one extra field. When the reader is given the state
 * file, it wraps the identity's reader to note where the identity's text lies, so that range can
 * be wiped.
 */
#include <quillmere/engine/state_document.hpp>

#include "json_store.hpp"
#include "state_document_reader.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>

namespace quillmere {

using brackfern::JsonField;
using brackfern::JsonResult;
using brackfern::JsonValue;

// A fresh state: unenrolled, no committed or previous bundle, no audit head, sequence 0 and an
// empty log.
NodeState NodeState::create(NodeIdentity identity) {
  return NodeState{std::move(identity),
                   EnrollmentState(EnrollmentState::Unenrolled{}),
                   std::nullopt,
                   std::nullopt,
                   std::nullopt,
                   0,
                   {}};
}

JsonValue NodeState::to_json() const {
  // to_tree gives the declared members; the log is appended after them as an array of each entry's
  // own JSON.
  JsonValue out = brackfern::json_doc::to_tree(*this);
  JsonValue log = JsonValue::empty_array();
  log.as_array()->reserve(audit_log.size());
  audit_log.for_each([&log](const brackfern::SignedAuditEvent& entry) {
    log.as_array()->push_back(entry.to_json());
    return true;
  });
  out.add(std::string(kAuditLogMember), std::move(log));
  return out;
}

JsonResult<NodeState> read_state_document(brackfern::JsonSource& source, const std::shared_ptr<StateFileText>& file,
                                          ListingParts listing) {
  std::optional<AuditLog> audit_log;
  const std::array<JsonField, 1> log_field{
      JsonField{kAuditLogMember, true, store_into(audit_log, [&file, listing](brackfern::JsonSource& in) {
                  return AuditLog::from_json(in, file, listing);
                })}};
  // With the file, the identity notes where its text lies, to be wiped.
  const auto note_identity_text = [&file](const auto& member, JsonField field) {
    using Value = typename std::remove_cvref_t<decltype(member)>::Value;
    if constexpr (std::is_same_v<Value, NodeIdentity>) {
      if (file) {
        // The wrapper records the source offset before and after the identity is read, and writes
        // the range into the file only when the read succeeded. Without a file the field is left
        // as is.
        field.read = [&file, read = std::move(field.read)](brackfern::JsonSource& in) {
          const std::size_t begin = in.text_offset();
          auto identity = read(in);
          if (identity) {
            file->secret_begin = begin;
            file->secret_end = in.text_offset();
          }
          return identity;
        };
      }
    }
    return field;
  };
  const auto make = [&audit_log](NodeIdentity identity, EnrollmentState enrollment,
                                 std::optional<CommittedBundle> committed,
                                 std::optional<CommittedBundle> previous_committed,
                                 std::optional<brackfern::ContentHash> audit_head, std::uint64_t audit_sequence) {
    // The log comes from `audit_log`, filled by log_field, and is moved into the state.
    return NodeState{std::move(identity), std::move(enrollment), std::move(committed), std::move(previous_committed),
                     audit_head,          audit_sequence,        std::move(*audit_log)};
  };
  return brackfern::json_doc::read_with<NodeState>(source, log_field, note_identity_text, make);
}

JsonResult<NodeState> NodeState::from_json(brackfern::JsonSource& source) {
  // With no file, no identity range is noted, and the listing choice is the default.
  return read_state_document(source, nullptr);
}

}  // namespace quillmere
