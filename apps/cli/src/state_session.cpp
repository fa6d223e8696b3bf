#include "state_session.hpp"

#include "bus_error_guard.hpp"

#include <type_traits>
#include <utility>
#include <variant>

namespace zidazavavide {
namespace {

CliError from_load_error(quillmere::LoadStateError error) {
  return std::visit(
      [](auto e) -> CliError {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return CliError::text(std::move(e));
        } else {
          return CliError(std::move(e));
        }
      },
      std::move(error));
}

}  // namespace

std::expected<quillmere::FileLocation, CliError> locate_state(const std::string& path, bool for_writing) {
  auto location = quillmere::locate_file(path);
  if (location) return std::move(*location);
  return text_error((for_writing ? "writing node state to " : "reading node state at ") + path + ": " +
                    location.error().display());
}

std::expected<std::optional<quillmere::StateLock>, CliError> lock_state_for_update(
    const quillmere::FileLocation& location, const std::string& path, std::chrono::milliseconds wait) {
  auto lock = quillmere::StateLock::acquire(location, wait);
  if (lock) return std::optional<quillmere::StateLock>(std::move(*lock));
  if (std::holds_alternative<quillmere::LockTimedOut>(lock.error())) {
    return text_error("node state " + path + " is locked by another zidazavavide process");
  }
  if (const auto* untrusted = std::get_if<quillmere::LockNotTrusted>(&lock.error())) {
    return text_error("lock file " + untrusted->lock_path + " of node state " + path +
                      " is not trusted: " + untrusted->why);
  }
  const auto& os_error = std::get<quillmere::OsError>(lock.error());
  // A lock file that is there but cannot be opened must not be bypassed.
  if (quillmere::exists_beside(location, quillmere::StateLock::lock_name_for(location.name))) {
    return text_error("cannot lock node state " + path + ": " + os_error.display());
  }
  // The directory refuses new files: no save can succeed there, and the
  // command reports the state file's own error.
  return std::optional<quillmere::StateLock>();
}

std::expected<StateSession, CliError> open_state_for_update(const std::string& path, std::chrono::milliseconds wait) {
  auto location = locate_state(path);
  if (!location) return std::unexpected(std::move(location.error()));
  // A state file that is not there cannot be changed: its reading error is
  // reported without leaving a lock file behind.
  if (!quillmere::exists_beside(*location, location->name)) {
    auto missing = quillmere::load_state(*location, path);
    if (!missing) return std::unexpected(from_load_error(std::move(missing.error())));
  }
  auto lock = lock_state_for_update(*location, path, wait);
  if (!lock) return std::unexpected(std::move(lock.error()));
  report_bus_errors_as_failed_reads_of(path);
  auto state = quillmere::load_state(*location, path);
  if (!state) {
    // What is there is no state of ours: leave no lock file beside it.
    if (*lock) (*lock)->abandon();
    return std::unexpected(from_load_error(std::move(state.error())));
  }
  return StateSession{path, std::move(*location), std::move(*lock), std::move(*state)};
}

std::expected<quillmere::NodeState, CliError> load_state_read_only(const std::string& path,
                                                                   quillmere::ListingParts listing) {
  report_bus_errors_as_failed_reads_of(path);
  auto state = quillmere::load_state(path, listing);
  if (!state) return std::unexpected(from_load_error(std::move(state.error())));
  return std::move(*state);
}

CommandResult check_read_unchanged(const std::string& path, const quillmere::NodeState& state) {
  if (!quillmere::loaded_file_changed(state)) return {};
  return text_error("reading node state at " + path + ": the file changed while it was read");
}

CommandResult record(StateSession& session, brackfern::AuditEvent event) {
  auto recorded = quillmere::record_event(session.state, std::move(event));
  if (!recorded) return std::unexpected(CliError(std::move(recorded.error())));
  return {};
}

CommandResult save(const StateSession& session) {
  const auto failed = [&](const quillmere::OsError& error) {
    return text_error("writing node state to " + session.path + ": " + error.display());
  };
  // Only under the lock: a save under way elsewhere would lose its temporary.
  if (session.lock) {
    if (auto swept = quillmere::remove_stale_temporaries(session.location); !swept) return failed(swept.error());
  }
  // The bytes of log entries are copied from the file as loaded: if another
  // program changed it meanwhile, they are not the bytes that were checked.
  if (quillmere::loaded_file_changed(session.state)) return failed(quillmere::file_changed_error());
  auto saved = quillmere::save_state(session.state, session.location, session.path,
                                     quillmere::WriteExpectation{quillmere::loaded_file_identity(session.state)});
  if (!saved) return text_error(std::move(saved.error()));
  return {};
}

}  // namespace zidazavavide
