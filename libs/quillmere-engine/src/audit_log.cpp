/*
 * Holds a node's signed audit chain, each entry either an event kept decoded in memory or a slice
 * of the loaded state file's text decoded on demand. entries_ records, for each entry, an offset
 * and length into that text and a value index. The value index is 1-based into values_, and 0
 * means the entry is read from the text. from_json makes text-backed entries where the shared file
 * text allows, and push_back always adds decoded ones. Decoding, event text, chain checks and
 * equality all go through this split, so callers see one sequence.
 */
#include <quillmere/engine/audit_log.hpp>

#include <brackfern/audit/audit_chain.hpp>
#include <brackfern/audit/written_entry.hpp>

#include <limits>
#include <utility>

namespace quillmere {

// Runs when the last shared holder of the text lets go, wiping the byte range that held secrets.
StateFileText::~StateFileText() {
  text.wipe(secret_begin, secret_end);
}

// Stores the size after the push, a 1-based index, so the first pushed event gets value 1 and
// lives at values_[0]. Offset and length stay 0 and are unused.
void AuditLog::push_back(brackfern::SignedAuditEvent entry) {
  values_.push_back(std::move(entry));
  entries_.push_back(Entry{0, 0, static_cast<std::uint32_t>(values_.size())});
}

// Gives an empty view for decoded entries. Otherwise it gives the bytes from offset for length,
// within the shared file text.
std::string_view AuditLog::stored_text(std::size_t i) const {
  if (entries_[i].value != 0) return {};
  return text_->bytes().substr(static_cast<std::size_t>(entries_[i].offset), entries_[i].length);
}

// Text entries are decoded into the caller's scratch. The returned reference points into scratch
// or values_ and lasts only as long as they do.
const brackfern::SignedAuditEvent& AuditLog::decode(std::size_t i,
                                                    std::optional<brackfern::SignedAuditEvent>& scratch) const {
  if (entries_[i].value != 0) return values_[entries_[i].value - 1];
  // The text was read in this very form when the log was loaded; if it no
  // longer is, another program changed the file underneath, and what was
  // read is marked as such rather than trusted.
  const std::size_t read = brackfern::read_written_entry(stored_text(i), 2, scratch);
  // A length mismatch only flags the shared text; the decoded event is still returned.
  if (read != entries_[i].length) text_->changed_while_used = true;
  return *scratch;
}

// Appends the entry's event text and returns its sequence number. For text entries it first tries
// building the text straight from the listing parts, without a full decode.
std::uint64_t AuditLog::event_text(std::size_t i, std::string& text,
                                   std::optional<brackfern::SignedAuditEvent>& scratch) const {
  if (entries_[i].value == 0) {
    const std::string_view stored = stored_text(i);
    // Without the parts the load kept, the entry is checked again for them.
    brackfern::WrittenListing checked;
    // listings_ may be shorter than entries_, or empty when parts were not kept. Such entries get
    // no stored parts.
    const brackfern::WrittenListing* parts = i < listings_.size() ? &listings_[i] : nullptr;
    // The fresh check must consume the whole stored slice to be used.
    if (parts == nullptr && brackfern::check_written_entry(stored, 2, checked) == stored.size()) parts = &checked;
    if (parts != nullptr) {
      if (const auto sequence = brackfern::append_listed_event_text(stored, *parts, text)) return *sequence;
    }
    // Empties the whole buffer before the decoded form is appended.
    text.clear();
  }
  const brackfern::SignedAuditEvent& entry = decode(i, scratch);
  text += entry.event.to_string();
  return entry.sequence;
}

// One verifier carries chain state from entry to entry, in order, and the first failure is
// returned. Text entries are checked from their signed bytes without decoding. Other entries, or
// text that does not split, are checked after decoding.
std::expected<void, brackfern::CoreError> AuditLog::verify_chain(const brackfern::VerifyingKey& key) const {
  brackfern::ChainVerifier verifier(key);
  std::string bytes;
  brackfern::WrittenChainFields fields;
  std::optional<brackfern::SignedAuditEvent> scratch;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const bool from_text = entries_[i].value == 0 && brackfern::written_signed_bytes(stored_text(i), 2, bytes, fields);
    auto checked = from_text
                       ? verifier.check_signed(bytes, fields.signature, fields.previous_event_hash, fields.sequence)
                       : verifier.check(decode(i, scratch));
    if (!checked) return checked;
  }
  return {};
}

// Returns a copy, because a text-backed result lives in a local scratch.
const brackfern::SignedAuditEvent AuditLog::operator[](std::size_t i) const {
  std::optional<brackfern::SignedAuditEvent> scratch;
  return decode(i, scratch);
}

// Compares decoded events, so a text-backed log equals an in-memory one holding the same events.
bool operator==(const AuditLog& a, const AuditLog& b) {
  if (a.size() != b.size()) return false;
  std::optional<brackfern::SignedAuditEvent> scratch_a;
  std::optional<brackfern::SignedAuditEvent> scratch_b;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a.decode(i, scratch_a) == b.decode(i, scratch_b))) return false;
  }
  return true;
}

// Reads a JSON array. With file text present, an element that starts with '{' and passes the
// written-entry check is kept as an offset and length and skipped over. Any other element is fully
// decoded.
brackfern::JsonResult<AuditLog> AuditLog::from_json(brackfern::JsonSource& source,
                                                    std::shared_ptr<const StateFileText> file, ListingParts listing) {
  if (auto entered = brackfern::enter_array(source, "a sequence"); !entered) {
    return std::unexpected(std::move(entered.error()));
  }
  AuditLog log;
  log.text_ = std::move(file);
  for (;;) {
    auto more = source.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    // The end of the array ends the log.
    if (!*more) return log;
    if (log.text_) {
      const std::string_view ahead = source.text_ahead();
      std::size_t written = 0;
      if (ahead.starts_with('{')) {
        // The check records the listing's parts straight into their place.
        written = listing == ListingParts::Keep ? brackfern::check_written_entry(ahead, 2, log.listings_.emplace_back())
                                                : brackfern::check_written_entry(ahead, 2);
      }
      // A zero check result means the element is not in written form. The length must also fit the
      // 32-bit field.
      if (written > 0 && written <= std::numeric_limits<std::uint32_t>::max()) {
        log.entries_.push_back(Entry{source.text_offset(), static_cast<std::uint32_t>(written), 0});
        source.skip_text(written);
        continue;
      }
    }
    auto entry = brackfern::SignedAuditEvent::from_json(source);
    if (!entry) return std::unexpected(std::move(entry.error()));
    log.push_back(std::move(*entry));
    // Entry i's listing parts stay at listings_[i].
    if (listing == ListingParts::Keep) log.listings_.resize(log.entries_.size());
  }
}

}  // namespace quillmere
