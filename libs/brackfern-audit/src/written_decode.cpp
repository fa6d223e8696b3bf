// Decoding an entry from the spans its check recorded: every value is
// known to be in the writer's form, so each is read without judging it
// again, and only within its span.

#include "written_form.hpp"

#include <brackfern/audit/written_entry.hpp>
#include <brackfern/contracts/hex.hpp>

#include <algorithm>
#include <array>

namespace brackfern {
namespace {

using written::EntrySpans;
using written::kActorMembers;
using written::kEventMembers;
using written::kMarkerMembers;
using written::kTargetMembers;
using written::member_index;
using written::Span;

constexpr auto kSequence = member_index(written::kEntryMembers, "sequence");
constexpr auto kSignature = member_index(written::kEntryMembers, "signature");

consteval std::size_t event_member(std::string_view name) {
  return member_index(kEventMembers, name);
}

// An entry to decode into the first time: every member is overwritten.
SignedAuditEvent placeholder_entry() {
  return SignedAuditEvent{AuditEvent{
                              .event_id = AuditEventId::from_uuid(Uuid{}),
                              .tenant_id = std::nullopt,
                              .workspace_id = std::nullopt,
                              .product_id = ProductId::from_static("x"),
                              .source_node_id = std::nullopt,
                              .actor = Actor{},
                              .target = Target{},
                              .action = {},
                              .result = AuditResult::Unknown,
                              .severity = Severity::Info,
                              .category = AuditCategory::Security,
                              .occurred_at = Timestamp::from_unix(0),
                              .received_at = std::nullopt,
                              .correlation_id = std::nullopt,
                              .metadata_encrypted = std::nullopt,
                              .retention_class = RetentionClass::Security,
                              .redaction_markers = {},
                              .previous_event_hash = std::nullopt,
                          },
                          0, Signature(std::array<std::uint8_t, 64>{})};
}

// Lower-case hex digits, checked already, into `out`.
void hex_into(const char* digits, std::span<std::uint8_t> out) {
  static_cast<void>(decode_hex_into<HexDigits::LowerCase>(std::string_view(digits, 2 * out.size()), out));
}

template <class Id>
Id uuid(Span value) {
  // Each group of the 8-4-4-4-12 form after its hyphen.
  constexpr std::array<std::size_t, 5> kStart{1, 10, 15, 20, 25};
  constexpr std::array<std::size_t, 5> kBytes{4, 2, 2, 2, 6};
  Uuid uuid;
  std::size_t at = 0;
  for (std::size_t i = 0; i < kStart.size(); ++i) {
    hex_into(value.begin + kStart[i], std::span(uuid.bytes).subspan(at, kBytes[i]));
    at += kBytes[i];
  }
  return Id::from_uuid(uuid);
}

// A checked string's text with the writer's escapes undone.
void text(Span value, std::string& out) {
  out.clear();
  const std::string_view written = value.unquoted();
  for (std::size_t i = 0; i < written.size();) {
    const std::size_t escape = std::min(written.find('\\', i), written.size());
    out.append(written, i, escape - i);
    if (escape == written.size()) break;
    const char kind = written[escape + 1];
    i = escape + 2;
    switch (kind) {
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        std::array<std::uint8_t, 2> code{};
        hex_into(written.data() + i, code);
        out.push_back(static_cast<char>(code[1]));
        i += 4;
        break;
      }
      default:
        out.push_back(kind);
        break;  // a quote or a backslash
    }
  }
}

Timestamp timestamp(Span value) {
  return *Timestamp::from_rfc3339_exact(value.unquoted());
}

ContentHash hash(Span value) {
  std::array<std::uint8_t, 32> digest{};
  hex_into(value.begin + 8, digest);
  return ContentHash(value.begin[1] == 'b' ? HashAlgorithm::Blake3 : HashAlgorithm::Sha256, digest);
}

void bytes(Span value, ByteString& out) {
  out.clear();
  written::for_each_byte(value, [&out](std::uint8_t byte) { out.push_back(byte); });
}

template <class Enum>
Enum enumeration(Span value) {
  return *enum_from_name<Enum>(value.unquoted());
}

// Sets an optional member to what `read` gives from its span, or clears it.
template <class T, class Read>
void optional(Span value, std::optional<T>& out, Read read) {
  if (value.present()) {
    out = read(value);
  } else {
    out.reset();
  }
}

// The same for a member held as a string or a byte string, reusing its
// storage.
template <class T, class Read>
void optional_in_place(Span value, std::optional<T>& out, Read read) {
  if (!value.present()) {
    out.reset();
    return;
  }
  if (!out) out.emplace();
  read(value, *out);
}

void actor(const written::Spans<kActorMembers>& spans, Actor& out) {
  out.actor_type = enumeration<ActorType>(spans[member_index(kActorMembers, "actor_type")]);
  optional_in_place(spans[member_index(kActorMembers, "actor_id")], out.actor_id, text);
  optional_in_place(spans[member_index(kActorMembers, "display_name_encrypted")], out.display_name_encrypted, bytes);
}

void target(const written::Spans<kTargetMembers>& spans, Target& out) {
  text(spans[member_index(kTargetMembers, "target_type")], out.target_type);
  optional_in_place(spans[member_index(kTargetMembers, "target_id")], out.target_id, text);
}

void marker(const written::Spans<kMarkerMembers>& spans, RedactionMarker& out) {
  text(spans[member_index(kMarkerMembers, "field_path")], out.field_path);
  out.reason = enumeration<RedactionReason>(spans[member_index(kMarkerMembers, "reason")]);
  optional(spans[member_index(kMarkerMembers, "redaction_policy_id")], out.redaction_policy_id, uuid<PolicyId>);
  optional(spans[member_index(kMarkerMembers, "applied_at")], out.applied_at, timestamp);
  optional(spans[member_index(kMarkerMembers, "applied_by")], out.applied_by, uuid<IdentityId>);
}

// False when a marker no longer checks: the text changed underneath.
bool markers(Span value, std::size_t depth, std::vector<RedactionMarker>& out) {
  std::size_t count = 0;
  if (value.present()) {
    const bool whole = written::for_each_marker(value, depth, [&](const written::Spans<kMarkerMembers>& spans) {
      if (count == out.size()) out.emplace_back();
      marker(spans, out[count++]);
    });
    if (!whole) return false;
  }
  out.resize(count);
  return true;
}

bool event(const EntrySpans& spans, AuditEvent& out) {
  const auto& s = spans.event;
  out.event_id = uuid<AuditEventId>(s[event_member("event_id")]);
  optional(s[event_member("tenant_id")], out.tenant_id, uuid<TenantId>);
  optional(s[event_member("workspace_id")], out.workspace_id, uuid<WorkspaceId>);
  if (const std::string_view product = s[event_member("product_id")].unquoted(); product != out.product_id.str()) {
    out.product_id = *ProductId::from_str(product);
  }
  optional(s[event_member("source_node_id")], out.source_node_id, uuid<NodeId>);
  actor(spans.actor, out.actor);
  target(spans.target, out.target);
  text(s[event_member("action")], out.action);
  out.result = enumeration<AuditResult>(s[event_member("result")]);
  out.severity = enumeration<Severity>(s[event_member("severity")]);
  out.category = enumeration<AuditCategory>(s[event_member("category")]);
  out.occurred_at = timestamp(s[event_member("occurred_at")]);
  optional(s[event_member("received_at")], out.received_at, timestamp);
  optional_in_place(s[event_member("correlation_id")], out.correlation_id, text);
  optional_in_place(s[event_member("metadata_encrypted")], out.metadata_encrypted, bytes);
  out.retention_class = enumeration<RetentionClass>(s[event_member("retention_class")]);
  optional(s[event_member("previous_event_hash")], out.previous_event_hash, hash);
  // The event's members stand one level below the entry, the markers' array
  // one further.
  return markers(s[event_member("redaction_markers")], spans.depth + 2, out.redaction_markers);
}

}  // namespace

std::size_t read_written_entry(std::string_view text, std::size_t depth, std::optional<SignedAuditEvent>& out) {
  EntrySpans spans;
  const std::size_t length = written::check_entry(text, depth, spans);
  if (length == 0) return 0;
  if (!out) out.emplace(placeholder_entry());
  if (!event(spans, out->event)) return 0;
  out->sequence = written::count_value(spans.entry[kSequence]);
  std::array<std::uint8_t, 64> signature{};
  hex_into(spans.entry[kSignature].begin + 1, signature);
  out->signature = Signature(signature);
  return length;
}

}  // namespace brackfern
