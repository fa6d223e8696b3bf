#include <quillmere/engine/node_identity.hpp>

#include "json_store.hpp"

#include <brackfern/contracts/hex.hpp>

#include <openssl/crypto.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace quillmere {

using brackfern::JsonField;
using brackfern::JsonResult;
using brackfern::JsonValue;

namespace {

constexpr const char* kBadSeedText = "node audit signing key seed is not 64 hex characters";

// Wipes a copy of key material when it goes out of scope.
template <std::size_t N>
struct WipedBytes {
  std::array<std::uint8_t, N> bytes{};
  WipedBytes() = default;
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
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
  OPENSSL_cleanse(decoded->data(), decoded->size());
  return brackfern::SigningKey::from_seed(seed.bytes);
}

JsonValue NodeIdentity::to_json() const {
  JsonValue out = JsonValue::empty_object();
  out.add("node_id", node_id.to_string());
  out.add("audit_signing_key_seed", audit_signing_key_seed);
  return out;
}

JsonResult<NodeIdentity> NodeIdentity::from_json(brackfern::JsonSource& source) {
  std::optional<brackfern::NodeId> node_id;
  std::optional<std::string> seed;
  const auto read =
      brackfern::read_object(source, "struct NodeIdentity",
                             {
                                 JsonField{"node_id", true,
                                           store_into(node_id,
                                                      [](brackfern::JsonSource& in) {
                                                        return brackfern::read_parsed(in, brackfern::NodeId::from_str);
                                                      })},
                                 JsonField{"audit_signing_key_seed", true, store_into(seed, brackfern::read_string)},
                             });
  if (!read) return std::unexpected(read.error());
  return NodeIdentity{std::move(*node_id), std::move(*seed)};
}

}  // namespace quillmere
