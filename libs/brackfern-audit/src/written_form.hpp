#pragma once

// The written form of an audit log entry, as the file writer gives it, read
// by one check that records where each member's value stands. Listing,
// signed bytes and decoding then read those spans, each bounded by its end.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace brackfern::written {

// What a member's value is, as far as reading its text goes.
enum class ValueKind : std::uint8_t {
  Uuid,
  Product,
  Text,
  Timestamp,
  Hash,
  Bytes,
  Count,
  Signature,
  ActorType,
  Result,
  Severity,
  Category,
  Retention,
  Reason,
  Event,
  Actor,
  Target,
  Markers,
};

// A member of a document in the order the writer gives it; an optional one
// is left out when absent, never written as null.
struct MemberRule {
  std::string_view name;
  bool optional;
  ValueKind kind;
};

inline constexpr std::array<MemberRule, 3> kEntryMembers{{
    {"event", false, ValueKind::Event},
    {"sequence", false, ValueKind::Count},
    {"signature", false, ValueKind::Signature},
}};

inline constexpr std::array<MemberRule, 18> kEventMembers{{
    {"event_id", false, ValueKind::Uuid},
    {"tenant_id", true, ValueKind::Uuid},
    {"workspace_id", true, ValueKind::Uuid},
    {"product_id", false, ValueKind::Product},
    {"source_node_id", true, ValueKind::Uuid},
    {"actor", false, ValueKind::Actor},
    {"target", false, ValueKind::Target},
    {"action", false, ValueKind::Text},
    {"result", false, ValueKind::Result},
    {"severity", false, ValueKind::Severity},
    {"category", false, ValueKind::Category},
    {"occurred_at", false, ValueKind::Timestamp},
    {"received_at", true, ValueKind::Timestamp},
    {"correlation_id", true, ValueKind::Text},
    {"metadata_encrypted", true, ValueKind::Bytes},
    {"retention_class", false, ValueKind::Retention},
    {"redaction_markers", true, ValueKind::Markers},  // written only when there is one
    {"previous_event_hash", true, ValueKind::Hash},
}};

inline constexpr std::array<MemberRule, 3> kActorMembers{{
    {"actor_type", false, ValueKind::ActorType},
    {"actor_id", true, ValueKind::Text},
    {"display_name_encrypted", true, ValueKind::Bytes},
}};

inline constexpr std::array<MemberRule, 2> kTargetMembers{{
    {"target_type", false, ValueKind::Text},
    {"target_id", true, ValueKind::Text},
}};

inline constexpr std::array<MemberRule, 5> kMarkerMembers{{
    {"field_path", false, ValueKind::Text},
    {"reason", false, ValueKind::Reason},
    {"redaction_policy_id", true, ValueKind::Uuid},
    {"applied_at", true, ValueKind::Timestamp},
    {"applied_by", true, ValueKind::Uuid},
}};

void name_not_in_table();  // never defined: asking for a name a table lacks does not compile

// Where the member `name` stands in `table`.
consteval std::size_t member_index(std::span<const MemberRule> table, std::string_view name) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].name == name) return i;
  }
  name_not_in_table();
  return table.size();
}

// The text of a checked value as written; null where the member is absent.
struct Span {
  const char* begin = nullptr;
  const char* end = nullptr;

  [[nodiscard]] bool present() const { return begin != nullptr; }
  [[nodiscard]] std::string_view text() const { return {begin, static_cast<std::size_t>(end - begin)}; }
  // Between the quotes of a string.
  [[nodiscard]] std::string_view unquoted() const { return {begin + 1, static_cast<std::size_t>(end - begin - 2)}; }
};

template <const auto& kTable>
using Spans = std::array<Span, kTable.size()>;

// The spans of one entry, standing at `depth`, and of the event's nested
// objects; a marker's are found when needed (there are seldom any).
struct EntrySpans {
  std::size_t depth = 0;
  Spans<kEntryMembers> entry;
  Spans<kEventMembers> event;
  Spans<kActorMembers> actor;
  Spans<kTargetMembers> target;
};

// Checks the entry at the start of `text` as check_written_entry does and
// records the spans of its values; returns its length, or 0.
[[nodiscard]] std::size_t check_entry(std::string_view text, std::size_t depth, EntrySpans& spans);

// Checks the redaction marker at the start of `text`, standing at `depth`,
// and records the spans of its values; returns its length, or 0.
[[nodiscard]] std::size_t check_marker(std::string_view text, std::size_t depth, Spans<kMarkerMembers>& spans);

// Calls `each` with the spans of every marker of a checked array standing
// at `depth`, one per line; false when one no longer checks (the text
// changed underneath), after the markers before it.
template <class Each>
bool for_each_marker(Span array, std::size_t depth, Each each) {
  const std::size_t line_break = 1 + 2 * (depth + 1);
  const char* p = array.begin + 1;
  while (array.end - p > static_cast<std::ptrdiff_t>(line_break)) {
    p += line_break;
    Spans<kMarkerMembers> marker;
    const std::size_t length =
        check_marker(std::string_view(p, static_cast<std::size_t>(array.end - p)), depth + 1, marker);
    if (length == 0) return false;
    each(marker);
    p += length;
    if (p == array.end || *p != ',') break;
    ++p;
  }
  return true;
}

// Calls `each` with every number of a checked byte string, in order.
template <class Each>
void for_each_byte(Span array, Each each) {
  unsigned value = 0;
  bool in_number = false;
  for (const char* p = array.begin; p != array.end; ++p) {
    if (*p >= '0' && *p <= '9') {
      value = value * 10 + static_cast<unsigned>(*p - '0');
      in_number = true;
    } else if (in_number) {
      each(static_cast<std::uint8_t>(value));
      value = 0;
      in_number = false;
    }
  }
}

// The value of a checked count's digits.
inline std::uint64_t count_value(Span digits) {
  std::uint64_t value = 0;
  for (const char c : digits.text()) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  return value;
}

}  // namespace brackfern::written
