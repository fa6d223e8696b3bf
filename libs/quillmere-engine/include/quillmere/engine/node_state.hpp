#pragma once

// The node state: everything the node knows about itself, kept as one JSON
// document in one file. Handlers touch the file and the audit log only through
// the operations these headers declare: load_state, save_state, record_event
// and verify_audit.

#include <quillmere/engine/audit_log.hpp>
#include <quillmere/engine/audit_recording.hpp>
#include <quillmere/engine/node_identity.hpp>
#include <quillmere/engine/state_document.hpp>
#include <quillmere/engine/state_file.hpp>
