/*
 * Declares, for each audit document, its JSON members in order: name, field, presence and codec.
 * Enumerations go through AuditEnumCodec as their JSON names, and nested documents through
 * document<T>, which points to the declaration of the inner type. Per written_entry.hpp, the fast
 * entry reader expects members in exactly this order with absent ones left out, so reordering,
 * renaming or adding a member changes the file form every stored log must match. Changing a member
 * of AuditEvent also changes audit_event_bytes, so signatures already stored no longer verify.
 */
#pragma once

// The JSON members of the audit documents, each declared once: the readers
// (from_json), the trees (to_json), the file form the state file stores and
// the canonical bytes the chain signs all follow these declarations. The
// log is kept in a state that is written back, so its times are read as
// times that can be written again.

#include <brackfern/audit/audit_event.hpp>
#include <brackfern/contracts/json_document.hpp>

namespace brackfern {

// An audit enumeration as its JSON string (json_name / enum_from_json).
template <class Enum>
struct AuditEnumCodec {
  using Value = Enum;
  // Reading goes through enum_from_json, so a string that is no name of `Enum` fails here with
  // that reader's error.
  static JsonResult<Value> read(JsonSource& source) { return enum_from_json<Enum>(source); }
  template <class Writer>
  static void write(Writer& out, Enum value) {
    // The name is written as ASCII text, so every json_name of an audit enumeration must be plain
    // ASCII.
    out.ascii_text(json_name(value));
  }
};
// One constant codec per enumeration, used as the codec argument of member().
template <class Enum>
inline constexpr AuditEnumCodec<Enum> audit_enum{};

}  // namespace brackfern

namespace brackfern::json_doc {

// display_name_encrypted goes through the bytes codec, not text.
template <>
inline constexpr auto kDeclaration<Actor> =
    declare("struct Actor", member("actor_type", &Actor::actor_type, required, audit_enum<ActorType>),
            member("actor_id", &Actor::actor_id, optional, text),
            member("display_name_encrypted", &Actor::display_name_encrypted, optional, bytes));

template <>
inline constexpr auto kDeclaration<Target> =
    declare("struct Target", member("target_type", &Target::target_type, required, text),
            member("target_id", &Target::target_id, optional, text));

// applied_at uses stored_timestamp like the event times, so a time read back from the log can be
// written again.
template <>
inline constexpr auto kDeclaration<RedactionMarker> =
    declare("struct RedactionMarker", member("field_path", &RedactionMarker::field_path, required, text),
            member("reason", &RedactionMarker::reason, required, audit_enum<RedactionReason>),
            member("redaction_policy_id", &RedactionMarker::redaction_policy_id, optional, from_str<PolicyId>),
            member("applied_at", &RedactionMarker::applied_at, optional, stored_timestamp),
            member("applied_by", &RedactionMarker::applied_by, optional, from_str<IdentityId>));

// previous_event_hash comes last and is optional: the first entry of a chain has none, and
// AuditChain::append overwrites whatever the event held. redaction_markers is omit_empty, so an
// event without markers writes no member at all.
template <>
inline constexpr auto kDeclaration<AuditEvent> = declare(
    "struct AuditEvent", member("event_id", &AuditEvent::event_id, required, from_str<AuditEventId>),
    member("tenant_id", &AuditEvent::tenant_id, optional, from_str<TenantId>),
    member("workspace_id", &AuditEvent::workspace_id, optional, from_str<WorkspaceId>),
    member("product_id", &AuditEvent::product_id, required, ascii_text<&ProductId::from_str, &ProductId::str>),
    member("source_node_id", &AuditEvent::source_node_id, optional, from_str<NodeId>),
    member("actor", &AuditEvent::actor, required, document<Actor>),
    member("target", &AuditEvent::target, required, document<Target>),
    member("action", &AuditEvent::action, required, text),
    member("result", &AuditEvent::result, required, audit_enum<AuditResult>),
    member("severity", &AuditEvent::severity, required, audit_enum<Severity>),
    member("category", &AuditEvent::category, required, audit_enum<AuditCategory>),
    member("occurred_at", &AuditEvent::occurred_at, required, stored_timestamp),
    member("received_at", &AuditEvent::received_at, optional, stored_timestamp),
    member("correlation_id", &AuditEvent::correlation_id, optional, text),
    member("metadata_encrypted", &AuditEvent::metadata_encrypted, optional, bytes),
    member("retention_class", &AuditEvent::retention_class, required, audit_enum<RetentionClass>),
    member("redaction_markers", &AuditEvent::redaction_markers, omit_empty, array_of(document<RedactionMarker>)),
    member("previous_event_hash", &AuditEvent::previous_event_hash, optional, from_str<ContentHash>));

// The signature is stored as hex text through Signature::from_hex and to_hex, and the sequence as
// an unsigned 64-bit number.
template <>
inline constexpr auto kDeclaration<SignedAuditEvent> = declare(
    "struct SignedAuditEvent", member("event", &SignedAuditEvent::event, required, document<AuditEvent>),
    member("sequence", &SignedAuditEvent::sequence, required, u64),
    member("signature", &SignedAuditEvent::signature, required, ascii_text<&Signature::from_hex, &Signature::to_hex>));

}  // namespace brackfern::json_doc
