#pragma once

// The node's audit log as the state holds it, and the state file's text that
// its entries are kept in.

#include <quillmere/engine/file_io.hpp>

#include <brackfern/audit/audit_event.hpp>
#include <brackfern/audit/written_entry.hpp>
#include <brackfern/contracts/json_read.hpp>
#include <brackfern/crypto/keys.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere {

// The text of a loaded state file, kept for as long as any state read from it
// refers to its log entries. The part that holds the seed (all of it unless
// the reader narrowed it down to the identity member) is wiped when released.
struct StateFileText {
  FileText text;
  std::size_t secret_begin = 0;
  std::size_t secret_end = std::string::npos;
  // Set when a log entry kept as text no longer reads as it did when
  // loaded: another program changed the file in place meanwhile.
  mutable bool changed_while_used = false;
  explicit StateFileText(FileText file) : text(std::move(file)) {}
  [[nodiscard]] std::string_view bytes() const { return text.view(); }
  StateFileText(const StateFileText&) = delete;
  StateFileText& operator=(const StateFileText&) = delete;
  ~StateFileText();
};

// Whether a log read from its file keeps, for each entry kept as text, where
// its listing line's parts stand, as the load's check found them. Worth its
// 32 bytes an entry only to a command that lists the log: without them,
// listing checks each entry again.
enum class ListingParts : bool { Drop, Keep };

// The audit log, oldest first. An entry read from a state file in exactly
// the form the writer gives it stays as that text (offset and length into
// the file's text) and is copied as it stands when the state is saved; any
// other entry (appended, or read in another form) is held as a value and
// written anew. Entries are handed out as values, decoded one at a time.
class AuditLog {
 public:
  AuditLog() = default;

  // Reads the log, a JSON array. From the state file's text (`file`, which
  // `source` reads), an entry written exactly as the writer writes it is
  // checked in that form and kept as its span of the text; any other entry
  // is read as a value. Without a file every entry is read as a value.
  [[nodiscard]] static brackfern::JsonResult<AuditLog> from_json(brackfern::JsonSource& source,
                                                                 std::shared_ptr<const StateFileText> file,
                                                                 ListingParts listing = ListingParts::Drop);

  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  // A copy (const, so that changing it by mistake does not compile).
  [[nodiscard]] const brackfern::SignedAuditEvent operator[](std::size_t i) const;
  [[nodiscard]] const brackfern::SignedAuditEvent back() const { return (*this)[size() - 1]; }

  void push_back(brackfern::SignedAuditEvent entry);

  // Calls visit(const SignedAuditEvent&) for each entry in order, decoding
  // into one reused value; stops at the first visit that returns false.
  template <class Visit>
  void for_each(Visit&& visit) const {
    std::optional<brackfern::SignedAuditEvent> scratch;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (!visit(decode(i, scratch))) return;
    }
  }

  // Calls visit(sequence, text) for each entry in order, where text is what
  // the entry's event.to_string() gives, read straight from the stored text
  // where it can be; stops at the first visit that returns false.
  template <class Visit>
  void for_each_event_text(Visit&& visit) const {
    std::string text;
    std::optional<brackfern::SignedAuditEvent> scratch;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      text.clear();
      const std::uint64_t sequence = event_text(i, text, scratch);
      if (!visit(sequence, std::string_view(text))) return;
    }
  }

  // Checks the log as brackfern::verify_chain does, with the entries kept as
  // text signed from that text where it can be.
  [[nodiscard]] std::expected<void, brackfern::CoreError> verify_chain(const brackfern::VerifyingKey& key) const;

  // The stored text of entry i when it is kept as read, else empty.
  [[nodiscard]] std::string_view stored_text(std::size_t i) const;

  // Where entry i's stored text begins in the file's text when it is kept as
  // read, else none (it is then held as a value).
  [[nodiscard]] std::optional<std::size_t> stored_offset(std::size_t i) const {
    // Offsets are positions in a text held in memory, so they fit a size_t.
    if (entries_[i].value != 0) return std::nullopt;
    return static_cast<std::size_t>(entries_[i].offset);
  }
  // The value of entry i when it is not kept as read (stored_offset(i) is none).
  [[nodiscard]] const brackfern::SignedAuditEvent& held_value(std::size_t i) const {
    return values_[entries_[i].value - 1];
  }
  // The state file whose text the entries kept as read are in, or null.
  [[nodiscard]] const StateFileText* file() const { return text_.get(); }

  friend bool operator==(const AuditLog& a, const AuditLog& b);

 private:
  // An entry kept as text has value == 0; otherwise it is values_[value - 1].
  struct Entry {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    std::uint32_t value = 0;
  };
  const brackfern::SignedAuditEvent& decode(std::size_t i, std::optional<brackfern::SignedAuditEvent>& scratch) const;
  std::uint64_t event_text(std::size_t i, std::string& text, std::optional<brackfern::SignedAuditEvent>& scratch) const;

  std::shared_ptr<const StateFileText> text_;
  std::vector<Entry> entries_;
  std::vector<brackfern::SignedAuditEvent> values_;
  // With ListingParts::Keep, entry i's listing parts for each entry read
  // (entries added since have none, being values).
  std::vector<brackfern::WrittenListing> listings_;
};

}  // namespace quillmere
