#include <quillmere/engine/state_file.hpp>

#include "state_document_reader.hpp"

#include <brackfern/audit/audit_documents.hpp>
#include <brackfern/contracts/json_value.hpp>
#include <brackfern/contracts/utf8.hpp>

#include <openssl/crypto.h>

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere {

using brackfern::JsonValue;

namespace {

constexpr std::string_view kFirstEntry = "\n    ";
constexpr std::string_view kNextEntry = ",\n    ";

// The state's file form as consecutive pieces: the members before the log
// (rendered into `head`, from the state's declaration), each log entry (its stored text, with runs of
// entries that stand in the file exactly as written taken as one piece, or
// its value rendered into `rendered`), and the closing brackets.
std::vector<std::string_view> file_pieces(const NodeState& state, std::string& head, std::string& rendered) {
  // The members before the log are the state's declared file form less its
  // closing line (every one of them is always written, so there is one).
  brackfern::json_doc::append_pretty(head, state, 0);
  head.resize(head.size() - 2);
  head += ",\n  ";
  brackfern::append_json_string(head, kAuditLogMember);
  head += ": ";

  const AuditLog& log = state.audit_log;
  const std::size_t count = log.size();
  std::vector<std::size_t> rendered_end;  // per entry held as a value, where its text ends in `rendered`
  for (std::size_t i = 0; i < count; ++i) {
    if (log.stored_offset(i)) continue;
    brackfern::json_doc::append_pretty(rendered, log.held_value(i), 2);
    rendered_end.push_back(rendered.size());
  }

  std::vector<std::string_view> pieces;
  pieces.push_back(head);
  if (count == 0) {
    pieces.emplace_back("[]\n}");
    return pieces;
  }
  pieces.emplace_back("[");
  const std::string_view file = log.file() != nullptr ? log.file()->bytes() : std::string_view();
  std::size_t next_value = 0;
  std::size_t run_end = 0;  // end in the file of the previous entry when it was taken from the file
  for (std::size_t i = 0; i < count; ++i) {
    if (const std::optional<std::size_t> stored = log.stored_offset(i)) {
      const std::string_view text = log.stored_text(i);
      const std::size_t offset = *stored;
      if (run_end != 0 && offset >= run_end && file.substr(run_end, offset - run_end) == kNextEntry) {
        // The separator in the file is the one the writer puts: extend the run.
        const std::string_view& last = pieces.back();
        pieces.back() = std::string_view(last.data(), last.size() + (offset - run_end) + text.size());
      } else {
        pieces.push_back(i == 0 ? kFirstEntry : kNextEntry);
        pieces.push_back(text);
      }
      run_end = offset + text.size();
    } else {
      const std::size_t start = next_value == 0 ? 0 : rendered_end[next_value - 1];
      pieces.push_back(i == 0 ? kFirstEntry : kNextEntry);
      pieces.push_back(std::string_view(rendered).substr(start, rendered_end[next_value] - start));
      ++next_value;
      run_end = 0;
    }
  }
  pieces.emplace_back("\n  ]\n}");
  return pieces;
}

brackfern::JsonResult<NodeState> read_state_file(const std::shared_ptr<StateFileText>& file, ListingParts listing) {
  brackfern::TextSource source(file->bytes());
  auto state = read_state_document(source, file, listing);
  if (!state) return state;
  if (auto end = source.finish(); !end) return std::unexpected(std::move(end.error()));
  return state;
}

}  // namespace

brackfern::JsonResult<NodeState> read_state_text(FileText text, ListingParts listing) {
  return read_state_file(std::make_shared<StateFileText>(std::move(text)), listing);
}

brackfern::JsonResult<NodeState> read_state_text(std::string text, ListingParts listing) {
  return read_state_text(FileText(std::move(text)), listing);
}

namespace {
LoadStateError reading_error(const std::string& path, const OsError& error) {
  return LoadStateError("reading node state at " + path + ": " + error.display());
}
}  // namespace

std::optional<FileIdentity> loaded_file_identity(const NodeState& state) {
  const StateFileText* file = state.audit_log.file();
  if (file == nullptr || file->text.identity() == FileIdentity{}) return std::nullopt;
  return file->text.identity();
}

bool loaded_file_changed(const NodeState& state) {
  const StateFileText* file = state.audit_log.file();
  return file != nullptr && (file->changed_while_used || file->text.changed());
}

std::expected<NodeState, LoadStateError> load_state(const std::string& path, ListingParts listing) {
  auto location = locate_file(path);
  if (!location) return std::unexpected(reading_error(path, location.error()));
  return load_state(*location, path, listing);
}

std::expected<NodeState, LoadStateError> load_state(const FileLocation& location, const std::string& path,
                                                    ListingParts listing) {
  const auto read_error = [&path](const OsError& error) { return reading_error(path, error); };
  auto text = map_file(location);
  if (!text) return std::unexpected(read_error(text.error()));
  // A text that is not valid UTF-8 is refused as a read error, before any
  // other problem. Reading proves every text it accepts valid: each string
  // is checked as it is read (a log entry in the writer's form included),
  // and every byte outside strings must be ASCII to be accepted at all. So
  // only a refused text needs a pass of its own.
  const auto file = std::make_shared<StateFileText>(std::move(*text));
  auto state = read_state_file(file, listing);
  if (!state) {
    if (!brackfern::is_valid_utf8(file->bytes())) return std::unexpected(read_error(OsError::invalid_utf8()));
    return std::unexpected(LoadStateError(std::move(state.error())));
  }
  return std::move(*state);
}

// The bytes of write_pretty_json(state.to_json()).
std::string state_file_text(const NodeState& state) {
  std::string head;
  std::string rendered;
  std::string out;
  const std::vector<std::string_view> pieces = file_pieces(state, head, rendered);
  std::size_t size = 0;
  for (const std::string_view piece : pieces) size += piece.size();
  out.reserve(size);
  for (const std::string_view piece : pieces) out += piece;
  OPENSSL_cleanse(head.data(), head.size());
  return out;
}

namespace {

std::expected<void, std::string> save_located(const NodeState& state, const FileLocation& location,
                                              const std::string& path, const WriteExpectation& expectation,
                                              const detail::BeforeRename& before_rename) {
  std::string head;
  std::string rendered;
  const std::vector<std::string_view> pieces = file_pieces(state, head, rendered);
  auto written = detail::write_file_atomically(location, pieces, FileSecrecy::Secret, expectation, before_rename);
  OPENSSL_cleanse(head.data(), head.size());  // the head holds the seed
  if (!written) {
    const std::string prefix = "writing node state to " + path + ": ";
    if (written.error().replaced) {
      return std::unexpected(
          prefix + "the new state is in place but may not survive a power loss: " + written.error().error.display());
    }
    return std::unexpected(prefix + written.error().error.display());
  }
  return {};
}

std::expected<void, std::string> save_to_path(const NodeState& state, const std::string& path,
                                              const detail::BeforeRename& before_rename) {
  auto location = locate_file(path);
  if (!location) return std::unexpected("writing node state to " + path + ": " + location.error().display());
  return save_located(state, *location, path, {}, before_rename);
}

}  // namespace

std::expected<void, std::string> save_state(const NodeState& state, const FileLocation& location,
                                            const std::string& path, const WriteExpectation& expectation) {
  return save_located(state, location, path, expectation, nullptr);
}

namespace detail {

std::expected<void, std::string> save_state(const NodeState& state, const std::string& path,
                                            const BeforeRename& before_rename) {
  return save_to_path(state, path, before_rename);
}

}  // namespace detail

std::expected<void, std::string> save_state(const NodeState& state, const std::string& path) {
  return save_to_path(state, path, nullptr);
}

}  // namespace quillmere
