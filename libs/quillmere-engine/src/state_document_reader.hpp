#pragma once

// What the state file's reader and writer share with the state document's
// JSON form (state_document.cpp).

#include <quillmere/engine/state_document.hpp>

#include <memory>

namespace quillmere {

// Every member of the state document but the last, the audit log.
[[nodiscard]] brackfern::JsonValue members_before_log(const NodeState& state);

// Reads the state document; with `file` (whose text `source` reads), log
// entries stay as text and only the identity's part of the text is wiped
// when it is released.
[[nodiscard]] brackfern::JsonResult<NodeState> read_state_document(brackfern::JsonSource& source,
                                                                   const std::shared_ptr<StateFileText>& file);

}  // namespace quillmere
