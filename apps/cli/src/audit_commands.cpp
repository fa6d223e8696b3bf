#include "audit_commands.hpp"

#include "state_session.hpp"

#include <brackfern/contracts/json_value.hpp>
#include <quillmere/engine/node_state.hpp>

#include <charconv>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace zidazavavide {
namespace {

// "#" and the sequence in decimal, zero-padded to at least three digits.
void append_sequence_label(std::string& out, std::uint64_t sequence) {
  char digits[20];
  const auto [end, ec] = std::to_chars(std::begin(digits), std::end(digits), sequence);
  const auto count = static_cast<std::size_t>(end - digits);
  out += '#';
  if (count < 3) out.append(3 - count, '0');
  out.append(digits, count);
}

// Lines are handed to the stream in runs of about this size: one call per
// run rather than per line.
constexpr std::size_t kListingRun = std::size_t{64} * 1024;

// Collects whole lines and hands them to `out` a run at a time.
class ListingWriter {
 public:
  explicit ListingWriter(std::ostream& out) : out_(out) { lines_.reserve(kListingRun + 4096); }

  // Where the current line is written.
  [[nodiscard]] std::string& line() { return lines_; }
  // Ends the current line.
  void end_line() {
    lines_ += '\n';
    if (lines_.size() < kListingRun) return;
    out_.write(lines_.data(), static_cast<std::streamsize>(lines_.size()));
    lines_.clear();
  }
  // Writes out the lines still collected and flushes.
  void finish() {
    out_.write(lines_.data(), static_cast<std::streamsize>(lines_.size()));
    out_.flush();
    lines_.clear();
  }

 private:
  std::ostream& out_;
  std::string lines_;
};

// "#001 <event text>" per entry.
void list_as_text(const quillmere::AuditLog& log, ListingWriter& listing) {
  log.for_each_event_text([&](std::uint64_t sequence, std::string_view text) {
    append_sequence_label(listing.line(), sequence);
    listing.line() += ' ';
    listing.line() += text;
    listing.end_line();
    return true;
  });
}

// Each entry as its JSON object in one line. An entry kept as the file's text
// is that text without its layout; any other is written from its value.
void list_as_json_lines(const quillmere::AuditLog& log, ListingWriter& listing) {
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (const std::string_view stored = log.stored_text(i); !stored.empty()) {
      brackfern::append_one_line_of_pretty(listing.line(), stored);
    } else {
      listing.line() += brackfern::write_one_line_json(log[i].to_json());
    }
    listing.end_line();
  }
}

}  // namespace

// Lists the log in stored order, one line per entry. Read-only.
CommandResult run_audit_show(const AuditShow& command, Console& console) {
  // The lines are built from where the load's check found their parts.
  auto state =
      load_state_read_only(command.state, command.json ? quillmere::ListingParts::Drop : quillmere::ListingParts::Keep);
  if (!state) return std::unexpected(std::move(state.error()));
  ListingWriter listing(console.out);
  if (command.json) {
    list_as_json_lines(state->audit_log, listing);
  } else {
    list_as_text(state->audit_log, listing);
  }
  listing.finish();
  return check_read_unchanged(command.state, *state);
}

// Verifies the whole chain against the node's own audit key. Read-only.
CommandResult run_audit_verify(const AuditVerify& command, Console& console) {
  auto state = load_state_read_only(command.state);
  if (!state) return std::unexpected(std::move(state.error()));
  auto verified = quillmere::verify_audit(*state);
  // What was verified is only the file's if it did not change meanwhile.
  if (auto unchanged = check_read_unchanged(command.state, *state); !unchanged) return unchanged;
  if (!verified) return std::unexpected(CliError(std::move(verified.error())));
  if (command.json) {
    brackfern::JsonValue result = brackfern::JsonValue::empty_object();
    result.add("verified", true);
    result.add("events", std::uint64_t{state->audit_log.size()});
    result.add("head", state->audit_head ? brackfern::JsonValue(state->audit_head->to_string())
                                         : brackfern::JsonValue(nullptr));
    console.out << brackfern::write_one_line_json(result) + "\n" << std::flush;
    return {};
  }
  const std::string head = state->audit_head ? state->audit_head->to_string() : "none";
  console.out << "audit chain verifies: " + std::to_string(state->audit_log.size()) + " events, head " + head + "\n"
              << std::flush;
  return {};
}

}  // namespace zidazavavide
