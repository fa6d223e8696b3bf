#include "node_commands.hpp"

#include "state_session.hpp"

#include <brackfern/contracts/identifiers.hpp>
#include <brackfern/contracts/json_value.hpp>
#include <quillmere/contracts/enrollment.hpp>
#include <quillmere/engine/node_state.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

namespace zidazavavide {
namespace {

std::unexpected<CliError> already_exists(const std::string& path) {
  return text_error(path + " already exists; pass --force to overwrite");
}

// The node id given on the command line, or a fresh one.
std::expected<brackfern::NodeId, CliError> node_id_for(const NodeInit& command) {
  if (!command.node_id) return brackfern::NodeId::create();
  auto parsed = brackfern::NodeId::from_str(*command.node_id);
  if (!parsed) return std::unexpected(CliError(std::move(parsed.error())));
  return *parsed;
}

// The enrollment line of `node status`.
std::string enrollment_summary(const quillmere::EnrollmentState& enrollment) {
  using State = quillmere::EnrollmentState;
  return std::visit(
      [](const auto& s) -> std::string {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, State::Unenrolled>) {
          return "unenrolled";
        } else if constexpr (std::is_same_v<T, State::PendingOwnerApproval>) {
          return "pending_owner_approval (control plane: " + s.control_plane_id.str() + ")";
        } else if constexpr (std::is_same_v<T, State::Enrolled>) {
          return "enrolled (control plane: " + s.control_plane_id.str() + ")";
        } else {
          static_assert(std::is_same_v<T, State::Revoked>);
          return "revoked (previously: " + s.previously.str() + ")";
        }
      },
      enrollment.value());
}

// A committed bundle in `node status --json`: its version, when it was
// committed and how many services it holds; null when there is none.
brackfern::JsonValue bundle_summary(const std::optional<quillmere::CommittedBundle>& bundle) {
  if (!bundle) return nullptr;
  brackfern::JsonValue out = brackfern::JsonValue::empty_object();
  out.add("version", std::uint64_t{bundle->version});
  out.add("committed_at", bundle->committed_at.to_rfc3339());
  out.add("service_count", std::uint64_t{bundle->services.size()});
  return out;
}

// `node status --json`: everything the text form shows and what it leaves
// out, the enrollment as the state file holds it. The identity's signing
// seed is the node's secret and never part of it.
brackfern::JsonValue status_document(const quillmere::NodeState& state) {
  brackfern::JsonValue out = brackfern::JsonValue::empty_object();
  out.add("node_id", state.identity.node_id.to_string());
  out.add("enrollment", state.enrollment.to_json());
  out.add("committed", bundle_summary(state.committed));
  out.add("previous_committed", bundle_summary(state.previous_committed));
  out.add("audit_sequence", state.audit_sequence);
  out.add("audit_head",
          state.audit_head ? brackfern::JsonValue(state.audit_head->to_string()) : brackfern::JsonValue(nullptr));
  out.add("audit_events", std::uint64_t{state.audit_log.size()});
  return out;
}

}  // namespace

CommandResult run_node_init(const NodeInit& command, Console& console) {
  auto location = locate_state(command.state, /*for_writing=*/true);
  // The existence check comes before the node id is looked at.
  if (location && !command.force && quillmere::exists_beside(*location, location->name))
    return already_exists(command.state);
  auto node_id = node_id_for(command);
  if (!node_id) return std::unexpected(std::move(node_id.error()));
  if (!location) return std::unexpected(std::move(location.error()));

  auto lock = lock_state_for_update(*location, command.state);
  if (!lock) return std::unexpected(std::move(lock.error()));
  // Again under the lock: another init may have created the file meanwhile.
  if (!command.force && quillmere::exists_beside(*location, location->name)) return already_exists(command.state);

  const quillmere::NodeState state =
      quillmere::NodeState::create(quillmere::NodeIdentity::generate(std::move(*node_id)));
  auto saved = quillmere::save_state(state, *location, command.state, {});
  if (!saved) return text_error(std::move(saved.error()));

  console.out << "initialised node " + state.identity.node_id.to_string() + " at " + command.state + "\n" << std::flush;
  return {};
}

CommandResult run_node_status(const NodeStatus& command, Console& console) {
  auto state = load_state_read_only(command.state);
  if (!state) return std::unexpected(std::move(state.error()));
  if (auto unchanged = check_read_unchanged(command.state, *state); !unchanged) return unchanged;
  if (command.json) {
    console.out << brackfern::write_one_line_json(status_document(*state)) + "\n" << std::flush;
    return {};
  }
  const std::string committed = state->committed ? std::to_string(state->committed->version) : "none";
  console.out << "node_id:         " + state->identity.node_id.to_string() + "\n"
              << "enrollment:      " + enrollment_summary(state->enrollment) + "\n"
              << "committed:       " + committed + "\n"
              << "audit_sequence:  " + std::to_string(state->audit_sequence) + "\n"
              << std::flush;
  return {};
}

}  // namespace zidazavavide
