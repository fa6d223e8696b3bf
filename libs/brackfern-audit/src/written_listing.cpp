// The listing line of an entry (what AuditEvent::to_string gives), built
// from where its check found the line's parts.

#include "written_form.hpp"

#include <brackfern/audit/written_entry.hpp>

#include <limits>

namespace brackfern {
namespace {

using written::Span;

// Where `text` starts in `entry`, which holds it.
std::uint32_t start_in(std::string_view entry, std::string_view text) {
  // The offset is the pointer difference, so `text` must be a view into `entry`;
  // check_written_entry only calls this for entries whose checked length fits in 32 bits, so the
  // cast does not truncate.
  return static_cast<std::uint32_t>(text.data() - entry.data());
}

// The text at `start` in `entry`, or none when it does not stand within it.
std::optional<std::string_view> text_of(std::string_view entry, std::uint32_t start, std::uint32_t length) {
  // Testing `start` first keeps `entry.size() - start` from wrapping, and comparing the length
  // with the room left avoids adding the two: with a 10-byte entry, start 8 and length 3 give 3 >
  // 2 and so no text.
  if (start > entry.size() || length > entry.size() - start) return std::nullopt;
  return entry.substr(start, length);
}

}  // namespace

// Records the listing as offsets and lengths into `text` rather than as views, so the listing can
// be held apart from the entry and applied to it later; the result is the checked length, 0 when
// the check fails.
std::size_t check_written_entry(std::string_view text, std::size_t depth, WrittenListing& listing) {
  written::EntrySpans spans;
  const std::size_t length = written::check_entry_for_listing(text, depth, spans);
  // On a failed check, or a length whose offsets could not be held in 32 bits, the length is
  // returned with `listing` left unfilled.
  if (length == 0 || length > std::numeric_limits<std::uint32_t>::max()) return length;
  // The three string values are taken without their quotes, so the stored offsets point at their
  // content; the sequence is a bare count and is taken as it stands.
  const std::string_view action = written::span_of<&AuditEvent::action>(spans).unquoted();
  const std::string_view occurred_at = written::span_of<&AuditEvent::occurred_at>(spans).unquoted();
  const std::string_view product_id = written::span_of<&AuditEvent::product_id>(spans).unquoted();
  const std::string_view sequence = written::span_of<&SignedAuditEvent::sequence>(spans).text();
  listing.action_start = start_in(text, action);
  listing.action_length = static_cast<std::uint32_t>(action.size());
  listing.occurred_at_start = start_in(text, occurred_at);
  listing.product_id_start = start_in(text, product_id);
  listing.sequence_start = start_in(text, sequence);
  // At most 30 bytes, 64 bytes and 20 digits.
  listing.occurred_at_length = static_cast<std::uint8_t>(occurred_at.size());
  listing.product_id_length = static_cast<std::uint8_t>(product_id.size());
  listing.sequence_length = static_cast<std::uint8_t>(sequence.size());
  // The check already found each enumeration's index while reading its name, so the index is
  // stored directly and no name is looked up again.
  listing.result = static_cast<std::uint8_t>(written::enum_value_of<&AuditEvent::result>(spans));
  listing.severity = static_cast<std::uint8_t>(written::enum_value_of<&AuditEvent::severity>(spans));
  listing.category = static_cast<std::uint8_t>(written::enum_value_of<&AuditEvent::category>(spans));
  return length;
}

// Rebuilds the listing line from stored offsets, bounding each span against `entry` because the
// text given need not be the text that was checked; returns the entry's sequence number, or none.
std::optional<std::uint64_t> append_listed_event_text(std::string_view entry, const WrittenListing& listing,
                                                      std::string& out) {
  const auto action = text_of(entry, listing.action_start, listing.action_length);
  const auto occurred_at = text_of(entry, listing.occurred_at_start, listing.occurred_at_length);
  const auto product_id = text_of(entry, listing.product_id_start, listing.product_id_length);
  const auto sequence = text_of(entry, listing.sequence_start, listing.sequence_length);
  // A backslash in the action means the writer escaped something, so the written text is not the
  // action's value as it stands; none is returned rather than appending escaped text.
  if (!action || !occurred_at || !product_id || !sequence || action->find('\\') != std::string_view::npos) {
    return std::nullopt;
  }
  append_event_text(out, EventTextParts{.occurred_at = *occurred_at,
                                        .product_id = *product_id,
                                        .category = static_cast<AuditCategory>(listing.category),
                                        .action = *action,
                                        .result = static_cast<AuditResult>(listing.result),
                                        .severity = static_cast<Severity>(listing.severity)});
  // The sequence digits are known to be plain decimal digits from the check, so count_value reads
  // them without further tests.
  return written::count_value(Span{sequence->data(), sequence->data() + sequence->size()});
}

std::optional<std::uint64_t> append_written_event_text(std::string_view entry, std::size_t depth, std::string& out) {
  WrittenListing listing;
  // The check must cover the whole of `entry`: a failed check returns 0 and trailing text leaves a
  // shorter length, and both give none.
  if (check_written_entry(entry, depth, listing) != entry.size()) return std::nullopt;
  return append_listed_event_text(entry, listing, out);
}

}  // namespace brackfern
