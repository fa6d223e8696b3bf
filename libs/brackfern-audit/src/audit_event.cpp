/*
 * Converts the audit enumerations to and from their JSON and display strings, picks default
 * severity and retention for new events, and hands each document's JSON reading and writing to
 * json_doc. Each enumeration has a name table whose position is the enumerator's integer value, so
 * both lookup directions depend on the tables keeping declaration order. AuditEvent::create takes
 * its severity from severity_for and its retention class from retention_class_for. to_string
 * builds one listing line through append_event_text.
 */
#include <brackfern/audit/audit_event.hpp>

#include <brackfern/audit/audit_documents.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

namespace brackfern {

namespace {

// JSON strings of each enumeration, in declaration order.
template <class Enum>
struct EnumNames;

template <>
struct EnumNames<ActorType> {
  // ActorType has no display table, so display_name_of can only be used with AuditResult, Severity
  // and AuditCategory; a display_name for another enumeration needs a display array here first.
  static constexpr std::array<std::string_view, 8> json{"user",    "administrator",   "device", "service",
                                                        "product", "federation_peer", "system", "unknown"};
};
template <>
struct EnumNames<AuditResult> {
  static constexpr std::array<std::string_view, 7> json{"success", "failure", "denied", "cancelled",
                                                        "expired", "partial", "unknown"};
  static constexpr std::array<std::string_view, 7> display{"Success", "Failure", "Denied", "Cancelled",
                                                           "Expired", "Partial", "Unknown"};
};
template <>
struct EnumNames<Severity> {
  static constexpr std::array<std::string_view, 5> json{"info", "notice", "warning", "error", "critical"};
  static constexpr std::array<std::string_view, 5> display{"Info", "Notice", "Warning", "Error", "Critical"};
};
template <>
struct EnumNames<AuditCategory> {
  static constexpr std::array<std::string_view, 14> json{
      "authentication",    "authorization",    "configuration", "key_management", "device_management", "data_access",
      "service_lifecycle", "network_exposure", "backup",        "restore",        "federation",        "policy",
      "security",          "privacy"};
  static constexpr std::array<std::string_view, 14> display{
      "Authentication", "Authorization",    "Configuration",   "KeyManagement", "DeviceManagement",
      "DataAccess",     "ServiceLifecycle", "NetworkExposure", "Backup",        "Restore",
      "Federation",     "Policy",           "Security",        "Privacy"};
};
template <>
struct EnumNames<RetentionClass> {
  static constexpr std::array<std::string_view, 8> json{"ephemeral",       "operational",       "security",
                                                        "compliance",      "privacy_sensitive", "debug",
                                                        "user_controlled", "legal_hold"};
};
template <>
struct EnumNames<RedactionReason> {
  static constexpr std::array<std::string_view, 8> json{"personal_data",       "secret",          "location",
                                                        "user_content",        "policy_required", "subject_request",
                                                        "audience_restricted", "oversized"};
};

template <class Enum>
std::string_view json_name_of(Enum value) {
  // The enumerator's integer value is the array index, so a new enumerator needs its name inserted
  // at the same position as in its enumeration, or every later name shifts by one.
  return EnumNames<Enum>::json[static_cast<std::size_t>(value)];
}

template <class Enum>
std::string_view display_name_of(Enum value) {
  return EnumNames<Enum>::display[static_cast<std::size_t>(value)];
}

}  // namespace

std::string_view json_name(ActorType value) {
  return json_name_of(value);
}
std::string_view json_name(AuditResult value) {
  return json_name_of(value);
}
std::string_view json_name(Severity value) {
  return json_name_of(value);
}
std::string_view json_name(AuditCategory value) {
  return json_name_of(value);
}
std::string_view json_name(RetentionClass value) {
  return json_name_of(value);
}
std::string_view json_name(RedactionReason value) {
  return json_name_of(value);
}

std::string_view display_name(AuditResult value) {
  return display_name_of(value);
}
std::string_view display_name(Severity value) {
  return display_name_of(value);
}
std::string_view display_name(AuditCategory value) {
  return display_name_of(value);
}

template <class Enum>
JsonResult<Enum> enum_from_json(JsonSource& source) {
  const auto& names = EnumNames<Enum>::json;
  // The index read_enum_index returns is cast straight back to Enum, so this relies on the same
  // table order as json_name_of.
  auto index = read_enum_index(source, std::span<const std::string_view>(names.data(), names.size()));
  // A failed read passes the reader's error on unchanged rather than wrapping it.
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<Enum>(*index);
}

template <class Enum>
std::optional<Enum> enum_from_name(std::string_view name) {
  const auto& names = EnumNames<Enum>::json;
  // This compares exact bytes against the JSON names only. A display name such as "Success"
  // therefore finds nothing and yields nullopt, and so does any case difference.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

// These explicit instantiations let other files call the templates, whose bodies exist only here.
// A new enumeration needs one line in this list and one in the enum_from_json list.
template std::optional<ActorType> enum_from_name<ActorType>(std::string_view);
template std::optional<AuditResult> enum_from_name<AuditResult>(std::string_view);
template std::optional<Severity> enum_from_name<Severity>(std::string_view);
template std::optional<AuditCategory> enum_from_name<AuditCategory>(std::string_view);
template std::optional<RetentionClass> enum_from_name<RetentionClass>(std::string_view);
template std::optional<RedactionReason> enum_from_name<RedactionReason>(std::string_view);

template JsonResult<ActorType> enum_from_json<ActorType>(JsonSource&);
template JsonResult<AuditResult> enum_from_json<AuditResult>(JsonSource&);
template JsonResult<Severity> enum_from_json<Severity>(JsonSource&);
template JsonResult<AuditCategory> enum_from_json<AuditCategory>(JsonSource&);
template JsonResult<RetentionClass> enum_from_json<RetentionClass>(JsonSource&);
template JsonResult<RedactionReason> enum_from_json<RedactionReason>(JsonSource&);

// Only the refused or failed outcomes (failure, denied, expired) raise an event to Notice, and
// every other result stays Info. No result maps to Warning, Error or Critical, so those must be
// set by the caller.
Severity severity_for(AuditResult result) {
  switch (result) {
    case AuditResult::Failure:
    case AuditResult::Denied:
    case AuditResult::Expired:
      return Severity::Notice;
    case AuditResult::Success:
    case AuditResult::Cancelled:
    case AuditResult::Partial:
    case AuditResult::Unknown:
      return Severity::Info;
  }
  // This is reached only by a value outside the named enumerators, such as one cast from an
  // integer, and it falls back to Info.
  return Severity::Info;
}

// Identity, key, exposure and security categories keep security retention, and Privacy is
// privacy_sensitive. Everything else is operational; for example, KeyManagement gives "security"
// and Backup gives "operational".
RetentionClass retention_class_for(AuditCategory category) {
  switch (category) {
    case AuditCategory::Authentication:
    case AuditCategory::Authorization:
    case AuditCategory::KeyManagement:
    case AuditCategory::NetworkExposure:
    case AuditCategory::Security:
      return RetentionClass::Security;
    case AuditCategory::Privacy:
      return RetentionClass::PrivacySensitive;
    case AuditCategory::Configuration:
    case AuditCategory::DeviceManagement:
    case AuditCategory::DataAccess:
    case AuditCategory::ServiceLifecycle:
    case AuditCategory::Backup:
    case AuditCategory::Restore:
    case AuditCategory::Federation:
    case AuditCategory::Policy:
      return RetentionClass::Operational;
  }
  return RetentionClass::Operational;
}

// ---- Actor ----

JsonValue Actor::to_json() const {
  // The Actor, Target, RedactionMarker, AuditEvent and SignedAuditEvent conversions all forward to
  // json_doc, which works from each type's member declaration.
  return json_doc::to_tree(*this);
}

JsonResult<Actor> Actor::from_json(JsonSource& source) {
  return json_doc::read<Actor>(source);
}

// ---- Target ----

JsonValue Target::to_json() const {
  return json_doc::to_tree(*this);
}

JsonResult<Target> Target::from_json(JsonSource& source) {
  return json_doc::read<Target>(source);
}

// ---- RedactionMarker ----

JsonValue RedactionMarker::to_json() const {
  return json_doc::to_tree(*this);
}

JsonResult<RedactionMarker> RedactionMarker::from_json(JsonSource& source) {
  return json_doc::read<RedactionMarker>(source);
}

// ---- AuditEvent ----

AuditEvent AuditEvent::create(ProductId product_id, Actor actor, Target target, std::string action, AuditResult result,
                              AuditCategory category, Timestamp occurred_at) {
  // The event gets a fresh id. Tenant, workspace, source node, received time, correlation,
  // metadata and previous hash stay empty, and the event has no redaction markers until a caller
  // sets them.
  return AuditEvent{
      .event_id = AuditEventId::create(),
      .tenant_id = std::nullopt,
      .workspace_id = std::nullopt,
      .product_id = std::move(product_id),
      .source_node_id = std::nullopt,
      .actor = std::move(actor),
      .target = std::move(target),
      .action = std::move(action),
      .result = result,
      .severity = severity_for(result),
      .category = category,
      .occurred_at = occurred_at,
      .received_at = std::nullopt,
      .correlation_id = std::nullopt,
      .metadata_encrypted = std::nullopt,
      .retention_class = retention_class_for(category),
      .redaction_markers = {},
      .previous_event_hash = std::nullopt,
  };
}

JsonValue AuditEvent::to_json() const {
  return json_doc::to_tree(*this);
}

JsonResult<AuditEvent> AuditEvent::from_json(JsonSource& source) {
  return json_doc::read<AuditEvent>(source);
}

// This appends to out, keeping what is already there and adding no newline. For example, action
// "login" with Success gives "[<occurred_at>] <product> Authentication login result=Success
// severity=Info".
void append_event_text(std::string& out, const EventTextParts& parts) {
  // Sized once and copied piece by piece: a log is listed a line per entry.
  const std::array<std::string_view, 12> pieces = {
      "[", parts.occurred_at, "] ",       parts.product_id,           " ",          display_name(parts.category),
      " ", parts.action,      " result=", display_name(parts.result), " severity=", display_name(parts.severity)};
  std::size_t length = 0;
  // The full length is summed first so the string grows exactly once for the whole line.
  for (const std::string_view piece : pieces) length += piece.size();
  const std::size_t start = out.size();
  // The buffer passed in holds start + length characters with the existing text intact. The
  // callback writes exactly length bytes after start and returns that size, so no byte of the new
  // size is left unwritten.
  out.resize_and_overwrite(start + length, [&](char* text, std::size_t) {
    char* at = text + start;
    for (const std::string_view piece : pieces) at = std::copy(piece.begin(), piece.end(), at);
    return start + length;
  });
}

std::string AuditEvent::to_string() const {
  // The RFC 3339 text is kept in a named string so it outlives the append that reads it.
  const std::string occurred = occurred_at.to_rfc3339();
  std::string out;
  // The 64 reserved bytes cover the fixed brackets, labels and short names. Any larger total is
  // still handled, because append_event_text resizes to the exact length.
  out.reserve(64 + action.size());
  append_event_text(out, EventTextParts{occurred, product_id.str(), category, action, result, severity});
  return out;
}

// ---- SignedAuditEvent ----

JsonValue SignedAuditEvent::to_json() const {
  return json_doc::to_tree(*this);
}

JsonResult<SignedAuditEvent> SignedAuditEvent::from_json(JsonSource& source) {
  return json_doc::read<SignedAuditEvent>(source);
}

}  // namespace brackfern
