/*
 * Creates and restores a node's audit signing identity. generate makes a fresh signing key and
 * keeps only its 32-byte seed, as hex text. signing_key rebuilds the key from that text. Both wipe
 * each temporary raw copy of the seed, and the JSON form goes through the generic json_doc
 * helpers.
 */
#include <quillmere/engine/node_identity.hpp>

#include <brackfern/contracts/hex.hpp>

#include <openssl/crypto.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace quillmere {

using brackfern::JsonResult;
using brackfern::JsonValue;

namespace {

constexpr const char* kBadSeedText = "node audit signing key seed is not 64 hex characters";

// Wipes a copy of key material when it goes out of scope.
template <std::size_t N>
struct WipedBytes {
  std::array<std::uint8_t, N> bytes{};
  WipedBytes() = default;
  // Copying is deleted so the seed cannot be duplicated into another object that this destructor
  // would not wipe.
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
  // OPENSSL_cleanse is used because a plain write to memory that is about to be released may be
  // optimized away.
  ~WipedBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

}  // namespace

NodeIdentity NodeIdentity::generate(brackfern::NodeId node_id) {
  const brackfern::SigningKey key = brackfern::SigningKey::generate();
  WipedBytes<32> seed;
  seed.bytes = key.seed();
  return NodeIdentity{std::move(node_id), brackfern::to_hex(seed.bytes)};
}

std::expected<brackfern::SigningKey, QuillmereError> NodeIdentity::signing_key() const {
  auto decoded = brackfern::decode_hex_exact<32>(audit_signing_key_seed);
  if (!decoded) return std::unexpected(QuillmereError(quillmere_error::InvalidKeyMaterial{kBadSeedText}));
  WipedBytes<32> seed;
  seed.bytes = *decoded;
  // The decoded array is an ordinary copy, so it is wiped here; seed wipes its own copy when it
  // leaves scope.
  OPENSSL_cleanse(decoded->data(), decoded->size());
  return brackfern::SigningKey::from_seed(seed.bytes);
}

JsonValue NodeIdentity::to_json() const {
  return brackfern::json_doc::to_tree(*this);
}

JsonResult<NodeIdentity> NodeIdentity::from_json(brackfern::JsonSource& source) {
  return brackfern::json_doc::read<NodeIdentity>(source);
}

}  // namespace quillmere
