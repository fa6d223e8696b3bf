#include <quillmere/engine/state_document.hpp>

#include "json_store.hpp"
#include "state_document_reader.hpp"

#include <utility>

namespace quillmere {

using brackfern::JsonError;
using brackfern::JsonField;
using brackfern::JsonResult;
using brackfern::JsonValue;

namespace {

JsonValue nullable_to_json(const std::optional<CommittedBundle>& bundle) {
  return bundle ? bundle->to_json() : JsonValue(nullptr);
}

}  // namespace

NodeState NodeState::create(NodeIdentity identity) {
  return NodeState{std::move(identity),
                   EnrollmentState(EnrollmentState::Unenrolled{}),
                   std::nullopt,
                   std::nullopt,
                   std::nullopt,
                   0,
                   {}};
}

JsonValue members_before_log(const NodeState& state) {
  JsonValue out = JsonValue::empty_object();
  out.add("identity", state.identity.to_json());
  out.add("enrollment", state.enrollment.to_json());
  out.add("committed", nullable_to_json(state.committed));
  out.add("previous_committed", nullable_to_json(state.previous_committed));
  out.add("audit_head", state.audit_head ? JsonValue(state.audit_head->to_string()) : JsonValue(nullptr));
  out.add("audit_sequence", state.audit_sequence);
  return out;
}

JsonValue NodeState::to_json() const {
  JsonValue out = members_before_log(*this);
  JsonValue log = JsonValue::empty_array();
  log.as_array()->reserve(audit_log.size());
  audit_log.for_each([&log](const brackfern::SignedAuditEvent& entry) {
    log.as_array()->push_back(entry.to_json());
    return true;
  });
  out.add("audit_log", std::move(log));
  return out;
}

JsonResult<NodeState> read_state_document(brackfern::JsonSource& source, const std::shared_ptr<StateFileText>& file) {
  std::optional<NodeIdentity> identity;
  std::optional<EnrollmentState> enrollment;
  std::optional<std::optional<CommittedBundle>> committed;
  std::optional<std::optional<CommittedBundle>> previous_committed;
  std::optional<std::optional<brackfern::ContentHash>> audit_head;
  std::optional<std::uint64_t> audit_sequence;
  std::optional<AuditLog> audit_log;

  const auto read_identity = [&identity, &file](brackfern::JsonSource& in) -> std::expected<void, JsonError> {
    const std::size_t begin = in.text_offset();
    auto read = NodeIdentity::from_json(in);
    if (!read) return std::unexpected(std::move(read.error()));
    identity = std::move(*read);
    if (file) {
      file->secret_begin = begin;
      file->secret_end = in.text_offset();
    }
    return {};
  };
  const auto read_bundle = [](brackfern::JsonSource& in) {
    return brackfern::read_nullable(in, CommittedBundle::from_json);
  };
  const auto read_head = [](brackfern::JsonSource& in) {
    return brackfern::read_nullable(in, [](brackfern::JsonSource& inner) {
      return brackfern::read_parsed(inner, brackfern::ContentHash::from_str);
    });
  };
  const auto read_log = [&file](brackfern::JsonSource& in) { return AuditLog::from_json(in, file); };
  const auto read =
      brackfern::read_object(source, "struct NodeState",
                             {
                                 JsonField{"identity", true, read_identity},
                                 JsonField{"enrollment", true, store_into(enrollment, EnrollmentState::from_json)},
                                 JsonField{"committed", false, store_into(committed, read_bundle)},
                                 JsonField{"previous_committed", false, store_into(previous_committed, read_bundle)},
                                 JsonField{"audit_head", false, store_into(audit_head, read_head)},
                                 JsonField{"audit_sequence", true, store_into(audit_sequence, brackfern::read_u64)},
                                 JsonField{"audit_log", true, store_into(audit_log, read_log)},
                             });
  if (!read) return std::unexpected(read.error());
  return NodeState{std::move(*identity),
                   std::move(*enrollment),
                   committed.value_or(std::nullopt),
                   previous_committed.value_or(std::nullopt),
                   audit_head.value_or(std::nullopt),
                   *audit_sequence,
                   std::move(*audit_log)};
}

JsonResult<NodeState> NodeState::from_json(brackfern::JsonSource& source) {
  return read_state_document(source, nullptr);
}

}  // namespace quillmere
