// The listing line of an entry (what AuditEvent::to_string gives), built
// from where its check found the line's parts.

#include "written_form.hpp"

#include <brackfern/audit/written_entry.hpp>

#include <limits>

namespace brackfern {
namespace {

template <class Enum>
Enum enumeration(written::Span value) {
  return *enum_from_name<Enum>(value.unquoted());
}

// A checked string's text between its quotes, as a position in `entry`.
WrittenListing::TextAt text_at(std::string_view entry, written::Span value) {
  const std::string_view text = value.unquoted();
  return {static_cast<std::uint32_t>(text.data() - entry.data()), static_cast<std::uint32_t>(text.size())};
}

// The text at `at` in `entry`, or none when it does not stand within it.
std::optional<std::string_view> text_of(std::string_view entry, WrittenListing::TextAt at) {
  if (at.start > entry.size() || at.length > entry.size() - at.start) return std::nullopt;
  return entry.substr(at.start, at.length);
}

}  // namespace

std::size_t check_written_entry(std::string_view text, std::size_t depth, WrittenListing& listing) {
  written::EntrySpans spans;
  const std::size_t length = written::check_entry(text, depth, spans);
  if (length == 0 || length > std::numeric_limits<std::uint32_t>::max()) return length;
  listing.sequence = written::count_value(written::span_of<&SignedAuditEvent::sequence>(spans));
  listing.occurred_at = text_at(text, written::span_of<&AuditEvent::occurred_at>(spans));
  listing.product_id = text_at(text, written::span_of<&AuditEvent::product_id>(spans));
  listing.action = text_at(text, written::span_of<&AuditEvent::action>(spans));
  listing.result = enumeration<AuditResult>(written::span_of<&AuditEvent::result>(spans));
  listing.severity = enumeration<Severity>(written::span_of<&AuditEvent::severity>(spans));
  listing.category = enumeration<AuditCategory>(written::span_of<&AuditEvent::category>(spans));
  return length;
}

std::optional<std::uint64_t> append_listed_event_text(std::string_view entry, const WrittenListing& listing,
                                                      std::string& out) {
  const auto occurred_at = text_of(entry, listing.occurred_at);
  const auto product_id = text_of(entry, listing.product_id);
  const auto action = text_of(entry, listing.action);
  if (!occurred_at || !product_id || !action || action->find('\\') != std::string_view::npos) return std::nullopt;
  append_event_text(out, EventTextParts{.occurred_at = *occurred_at,
                                        .product_id = *product_id,
                                        .category = listing.category,
                                        .action = *action,
                                        .result = listing.result,
                                        .severity = listing.severity});
  return listing.sequence;
}

std::optional<std::uint64_t> append_written_event_text(std::string_view entry, std::size_t depth, std::string& out) {
  WrittenListing listing;
  if (check_written_entry(entry, depth, listing) != entry.size()) return std::nullopt;
  return append_listed_event_text(entry, listing, out);
}

}  // namespace brackfern
