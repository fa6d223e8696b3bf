#pragma once

// What the state file's reader and writer share with the state document's
// JSON form (state_document.cpp): the declaration of every member but the
// last, the audit log, which is read and written apart, entry by entry.

#include <quillmere/engine/state_document.hpp>

#include <brackfern/contracts/json_document.hpp>

#include <memory>
#include <string_view>

namespace quillmere {

// The name of the audit log's member.
inline constexpr std::string_view kAuditLogMember = "audit_log";

// A committed bundle, written as its tree.
struct CommittedBundleCodec {
  using Value = CommittedBundle;
  static brackfern::JsonResult<Value> read(brackfern::JsonSource& source) { return CommittedBundle::from_json(source); }
  template <class Writer>
  static void write(Writer& out, const Value& bundle) {
    out.tree(bundle.to_json());
  }
};

// Reads the state document; with `file` (whose text `source` reads), log
// entries stay as text and only the identity's part of the text is wiped
// when it is released; `listing` says whether the log keeps its entries'
// listing parts.
[[nodiscard]] brackfern::JsonResult<NodeState> read_state_document(brackfern::JsonSource& source,
                                                                   const std::shared_ptr<StateFileText>& file,
                                                                   ListingParts listing = ListingParts::Drop);

}  // namespace quillmere

// The three optional members are written as null when absent, unlike every
// other document's, and may be null or missing on reading.
namespace brackfern::json_doc {

template <>
inline constexpr auto kDeclaration<quillmere::NodeState> = [] {
  using S = quillmere::NodeState;
  return declare(
      "struct NodeState", member("identity", &S::identity, required, document<quillmere::NodeIdentity>),
      member("enrollment", &S::enrollment, required, quillmere::EnrollmentStateCodec{}),
      member("committed", &S::committed, nullable_or_absent, quillmere::CommittedBundleCodec{}),
      member("previous_committed", &S::previous_committed, nullable_or_absent, quillmere::CommittedBundleCodec{}),
      member("audit_head", &S::audit_head, nullable_or_absent, from_str<ContentHash>),
      member("audit_sequence", &S::audit_sequence, required, u64));
}();

}  // namespace brackfern::json_doc
