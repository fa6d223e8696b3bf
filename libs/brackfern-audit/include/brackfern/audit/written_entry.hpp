#pragma once

// Fast reading of audit log entries in the exact form the file writer gives
// them, so that a long log can be checked, listed and verified without
// building a JSON tree per entry.

#include <brackfern/audit/audit_event.hpp>
#include <brackfern/crypto/content_hash.hpp>
#include <brackfern/crypto/keys.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brackfern {

// Reads the entry at the start of `text` when it is written exactly as
// append_pretty_json(entry.to_json(), depth) writes it: members in declaration
// order with absent ones left out, the writer's line breaks, indentation,
// escapes and number forms, identifiers, timestamps, hashes and signatures in
// the text they are written as. Then `out` holds the entry and the length of
// its text is returned. Otherwise returns 0: the text may still be a valid
// entry in another form (the general reader decides) or no entry at all.
// `out` is reused from call to call, so its strings keep their capacity; after
// a 0 its content is unspecified.
[[nodiscard]] std::size_t read_written_entry(std::string_view text, std::size_t depth,
                                             std::optional<SignedAuditEvent>& out);

// Accepts exactly the texts read_written_entry accepts and returns the same
// length, without decoding anything.
[[nodiscard]] std::size_t check_written_entry(std::string_view text, std::size_t depth);

// Where the parts of an entry's listing line (AuditEvent::to_string) stand
// in the entry's text, and the values of its enumerations, as the check
// found them: a log checked once when it is loaded is then listed without
// checking each entry again. Kept for every entry of a long log, so it is
// small: offsets into the entry and lengths, a byte where the text is short
// (a timestamp, a slug and a count's digits always are).
struct WrittenListing {
  std::uint32_t action_start = 0;  // between the quotes
  std::uint32_t action_length = 0;
  std::uint32_t occurred_at_start = 0;  // between the quotes
  std::uint32_t product_id_start = 0;   // between the quotes
  std::uint32_t sequence_start = 0;
  std::uint8_t occurred_at_length = 0;
  std::uint8_t product_id_length = 0;
  std::uint8_t sequence_length = 0;
  std::uint8_t result = 0;    // AuditResult
  std::uint8_t severity = 0;  // Severity
  std::uint8_t category = 0;  // AuditCategory
};

// check_written_entry, which also fills `listing` when the text is an entry
// in the written form no longer than 4 GiB.
[[nodiscard]] std::size_t check_written_entry(std::string_view text, std::size_t depth, WrittenListing& listing);

// Appends what entry.event.to_string() gives to `out` from the parts the
// check recorded in `listing` when `entry` was checked, reading only within
// `entry`, and returns the entry's sequence. Returns nothing, with `out`
// unchanged, when the action holds an escape (the listing shows it decoded):
// decode the entry instead. Should the text have changed since it was
// checked, the line is wrong but nothing beyond `entry` is read.
[[nodiscard]] std::optional<std::uint64_t> append_listed_event_text(std::string_view entry,
                                                                    const WrittenListing& listing, std::string& out);

// The functions below take the text of one whole entry, which they check
// as check_written_entry does (an entry that no longer checks, as when
// another program changed a mapped file, is left to the decoding reader)
// and then read from where the check found each value.

// What the chain checks of an entry besides its signed bytes.
struct WrittenChainFields {
  std::uint64_t sequence = 0;
  Signature signature{std::array<std::uint8_t, 64>{}};
  std::optional<ContentHash> previous_event_hash;
};

// Replaces `bytes` by what audit_event_bytes gives for the entry's event and
// fills `fields`. Returns false, leaving both unspecified, when the entry
// holds text beyond ASCII (whose signed form is composed) or is not one
// whole entry in the written form: decode the entry instead.
[[nodiscard]] bool written_signed_bytes(std::string_view entry, std::size_t depth, std::string& bytes,
                                        WrittenChainFields& fields);

// Appends what entry.event.to_string() gives to `out` and returns the
// entry's sequence. Returns nothing, with `out` unchanged, when the action
// holds an escape or the text is not one whole entry in the written form:
// decode the entry instead.
[[nodiscard]] std::optional<std::uint64_t> append_written_event_text(std::string_view entry, std::size_t depth,
                                                                     std::string& out);

}  // namespace brackfern
