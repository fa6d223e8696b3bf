#pragma once

// The file the node state lives in: loading it, saving it, and its text.

#include <quillmere/engine/file_io.hpp>
#include <quillmere/engine/state_document.hpp>

#include <brackfern/contracts/json_read.hpp>

#include <expected>
#include <optional>
#include <string>
#include <variant>

namespace quillmere {

// Why the state file could not be loaded: a text message ("reading node state
// at {path}: {os error}") when the file cannot be read as UTF-8 text, or the
// JSON reader's own error when the text is not a NodeState.
using LoadStateError = std::variant<std::string, brackfern::JsonError>;

// Reads the whole file at `path` and parses it as one NodeState. The path
// appears in messages exactly as given. `listing` says whether the log keeps
// its entries' listing parts (for a command that lists it).
[[nodiscard]] std::expected<NodeState, LoadStateError> load_state(const std::string& path,
                                                                  ListingParts listing = ListingParts::Drop);

// load_state of a file already located (locate_file); `path` is the path as
// given, for messages. A link put at the name since is not followed, and
// anything but a regular file is a reading error ("not a regular file").
[[nodiscard]] std::expected<NodeState, LoadStateError> load_state(const FileLocation& location, const std::string& path,
                                                                  ListingParts listing = ListingParts::Drop);

// The file the state was loaded from as it was then, or none for a state
// not loaded from a file.
[[nodiscard]] std::optional<FileIdentity> loaded_file_identity(const NodeState& state);

// Whether the file the state was loaded from has been changed in place by
// another program since (its times or size moved, or a log entry kept as
// text no longer reads as it did). Whatever was read from it since loading
// may then be a mix of old and new bytes.
[[nodiscard]] bool loaded_file_changed(const NodeState& state);

// Parses the text of a state file (what load_state does after reading it).
// The state keeps the text for its log entries.
[[nodiscard]] brackfern::JsonResult<NodeState> read_state_text(FileText text,
                                                               ListingParts listing = ListingParts::Drop);
[[nodiscard]] brackfern::JsonResult<NodeState> read_state_text(std::string text,
                                                               ListingParts listing = ListingParts::Drop);

// The file form of the state: indented JSON, two spaces per level, no newline
// after the closing brace.
[[nodiscard]] std::string state_file_text(const NodeState& state);

// Writes the state to `path` so that the path always holds either the old or
// the new complete document (see write_file_atomically). The file gets mode
// 0600 and the caller as owner, whatever was there (the seed is a secret). Failure is the
// text "writing node state to {path}: {os error}", and the old file is intact.
[[nodiscard]] std::expected<void, std::string> save_state(const NodeState& state, const std::string& path);

// save_state to a file already located; `path` is the path as given, for
// messages. With an expectation the save is refused, and the file left as it
// is, when the file is no longer the one that was loaded, unchanged ("... the
// file changed after it was read; nothing was written"). When only making
// the new file durable failed, the message says that the new state is in
// place but may not survive a power loss.
[[nodiscard]] std::expected<void, std::string> save_state(const NodeState& state, const FileLocation& location,
                                                          const std::string& path, const WriteExpectation& expectation);

namespace detail {
// save_state with the file writer's test seam (see detail::write_file_atomically).
[[nodiscard]] std::expected<void, std::string> save_state(const NodeState& state, const std::string& path,
                                                          const BeforeRename& before_rename);
}  // namespace detail

}  // namespace quillmere
