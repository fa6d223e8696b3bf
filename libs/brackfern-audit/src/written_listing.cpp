// The listing line of an entry (what AuditEvent::to_string gives), built
// from the spans its check recorded.

#include "written_form.hpp"

#include <brackfern/audit/written_entry.hpp>

namespace brackfern {
namespace {

consteval std::size_t event_member(std::string_view name) {
  return written::member_index(written::kEventMembers, name);
}

template <class Enum>
Enum enumeration(written::Span value) {
  return *enum_from_name<Enum>(value.unquoted());
}

}  // namespace

std::optional<std::uint64_t> append_written_event_text(std::string_view entry, std::size_t depth, std::string& out) {
  written::EntrySpans spans;
  if (written::check_entry(entry, depth, spans) != entry.size()) return std::nullopt;
  const auto& event = spans.event;
  EventTextParts parts;
  // The listing shows the action as decoded: an escape in it needs the
  // decoding reader.
  parts.action = event[event_member("action")].unquoted();
  if (parts.action.find('\\') != std::string_view::npos) return std::nullopt;
  parts.product_id = event[event_member("product_id")].unquoted();
  parts.occurred_at = event[event_member("occurred_at")].unquoted();
  parts.result = enumeration<AuditResult>(event[event_member("result")]);
  parts.severity = enumeration<Severity>(event[event_member("severity")]);
  parts.category = enumeration<AuditCategory>(event[event_member("category")]);
  append_event_text(out, parts);
  return written::count_value(spans.entry[written::member_index(written::kEntryMembers, "sequence")]);
}

}  // namespace brackfern
