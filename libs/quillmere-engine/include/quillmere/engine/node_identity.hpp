#pragma once

// The node's own identity: who it is and the key it signs its audit log with.

#include <quillmere/contracts/quillmere_error.hpp>

#include <brackfern/contracts/identifiers.hpp>
#include <brackfern/contracts/json_document.hpp>
#include <brackfern/contracts/json_read.hpp>
#include <brackfern/contracts/json_value.hpp>
#include <brackfern/crypto/keys.hpp>

#include <expected>
#include <string>

namespace quillmere {

// The node's own identity: its id and the seed of its audit signing key.
// Both members are required (declared below).
struct NodeIdentity {
  brackfern::NodeId node_id;
  // The node's only secret, as stored: normally 64 lower-case hex characters.
  // A malformed seed is kept as read; it fails only in signing_key().
  std::string audit_signing_key_seed;

  // The given id with a fresh random seed (stops the program if the system
  // random source fails).
  [[nodiscard]] static NodeIdentity generate(brackfern::NodeId node_id);

  // The Ed25519 key whose seed is audit_signing_key_seed (hex in either case).
  // Anything but exactly 64 hex characters is
  // InvalidKeyMaterial("node audit signing key seed is not 64 hex characters").
  [[nodiscard]] std::expected<brackfern::SigningKey, QuillmereError> signing_key() const;

  [[nodiscard]] brackfern::JsonValue to_json() const;
  [[nodiscard]] static brackfern::JsonResult<NodeIdentity> from_json(brackfern::JsonSource& source);
  friend bool operator==(const NodeIdentity&, const NodeIdentity&) = default;
};

}  // namespace quillmere

namespace brackfern::json_doc {

template <>
inline constexpr auto kDeclaration<quillmere::NodeIdentity> =
    declare("struct NodeIdentity", member("node_id", &quillmere::NodeIdentity::node_id, required, from_str<NodeId>),
            member("audit_signing_key_seed", &quillmere::NodeIdentity::audit_signing_key_seed, required, text));

}  // namespace brackfern::json_doc
