/*
 * Keeps the offline signing key and mints the two signed documents with it. A DevControlPlaneKey
 * holds the control-plane id and the hex seed in a SecretText, which wipes its buffer when
 * destroyed or overwritten. signing_key rebuilds the Ed25519 key from that seed and wipes the
 * temporary bytes. Both minting functions first obtain the signing key and then the validated id
 * through minting_identity, then build a payload or bundle and sign it with its context string.
 * JSON goes through a declaration whose seed member uses SecretTextCodec, so the seed is read
 * straight into a SecretText.
 */
#include "dev_control_plane.hpp"

#include <brackfern/contracts/hex.hpp>
#include <brackfern/contracts/json_document.hpp>
#include <brackfern/crypto/signed_envelope.hpp>

#include <openssl/crypto.h>

#include <array>
#include <cstdint>
#include <utility>

namespace zidazavavide {
namespace {

// One message covers both a seed of the wrong length and one that is not valid hex.
constexpr std::string_view kCorruptKeyFile = "dev-cp key file is corrupt";

void wipe(std::string& text) {
  // An empty string is skipped, since there is nothing to wipe.
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
}

template <std::size_t N>
void wipe(std::array<std::uint8_t, N>& bytes) {
  OPENSSL_cleanse(bytes.data(), bytes.size());
}

// The signing key and the validated control-plane id, the two things every
// minted document needs, checked in that order.
struct MintingIdentity {
  brackfern::SigningKey signing_key;
  brackfern::ControlPlaneId control_plane_id;
};

// The key is checked before the id, so a file with both a bad seed and a bad id reports the
// corrupt key file.
std::expected<MintingIdentity, CliError> minting_identity(const DevControlPlaneKey& key) {
  auto signing_key = key.signing_key();
  if (!signing_key) return std::unexpected(std::move(signing_key.error()));
  // An invalid id is reported as the core error itself, not as a node error.
  auto control_plane_id = brackfern::ControlPlaneId::create(key.control_plane_id);
  if (!control_plane_id) return std::unexpected(CliError(std::move(control_plane_id.error())));
  return MintingIdentity{std::move(*signing_key), std::move(*control_plane_id)};
}

// The seed as JSON text, read straight into a SecretText.
struct SecretTextCodec {
  using Value = SecretText;
  static brackfern::JsonResult<Value> read(brackfern::JsonSource& source) {
    auto text = brackfern::read_string(source);
    if (!text) return std::unexpected(std::move(text.error()));
    // The decoded string is moved into the returned SecretText; a read error is passed on
    // unchanged.
    return SecretText(std::move(*text));
  }
  template <class Writer>
  static void write(Writer& out, const Value& value) {
    out.text(value.str());
  }
};

}  // namespace
}  // namespace zidazavavide

namespace brackfern::json_doc {
// The seed member uses SecretTextCodec instead of plain text, so it is read into, and written
// from, a SecretText.
template <>
inline constexpr auto kDeclaration<zidazavavide::DevControlPlaneKey> =
    declare("struct DevControlPlaneKey",
            member("control_plane_id", &zidazavavide::DevControlPlaneKey::control_plane_id, required, text),
            member("seed_hex", &zidazavavide::DevControlPlaneKey::seed_hex, required, zidazavavide::SecretTextCodec{}));
}  // namespace brackfern::json_doc

namespace zidazavavide {

SecretText::SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) {
  wipe(other.text_);  // a short string may have been copied rather than moved
}

// The old text is wiped before it is replaced, since assignment may reuse or release its buffer.
SecretText& SecretText::operator=(const SecretText& other) {
  if (this != &other) {
    wipe(text_);
    text_ = other.text_;
  }
  return *this;
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    // The same order as copy assignment: the old text is wiped, then replaced, then the source is
    // wiped as well.
    wipe(text_);
    text_ = std::move(other.text_);
    wipe(other.text_);
  }
  return *this;
}

SecretText::~SecretText() {
  wipe(text_);
}

DevControlPlaneKey DevControlPlaneKey::generate(std::string control_plane_id_text) {
  const brackfern::SigningKey key = brackfern::SigningKey::generate();
  // The seed is a local copy that is wiped once it has been hex-encoded; 32 bytes give the 64 hex
  // characters that signing_key expects.
  std::array<std::uint8_t, 32> seed = key.seed();
  DevControlPlaneKey result{std::move(control_plane_id_text), brackfern::to_hex(seed)};
  wipe(seed);
  return result;
}

std::expected<brackfern::SigningKey, CliError> DevControlPlaneKey::signing_key() const {
  const std::string& hex = seed_hex.str();
  // The length is checked first, because 64 hex characters are exactly the 32 seed bytes; a 62- or
  // 66-character seed is refused before decoding.
  if (hex.size() != 64) return text_error(std::string(kCorruptKeyFile));
  std::array<std::uint8_t, 32> seed{};
  // The buffer may be partly filled when decoding fails, so it is wiped on this path too.
  if (!brackfern::decode_hex_into(hex, seed)) {
    wipe(seed);
    return text_error(std::string(kCorruptKeyFile));
  }
  brackfern::SigningKey key = brackfern::SigningKey::from_seed(seed);
  wipe(seed);
  return key;
}

brackfern::JsonValue DevControlPlaneKey::to_json() const {
  return brackfern::json_doc::to_tree(*this);
}

brackfern::JsonResult<DevControlPlaneKey> DevControlPlaneKey::from_json(brackfern::JsonSource& source) {
  return brackfern::json_doc::read<DevControlPlaneKey>(source);
}

std::expected<quillmere::EnrollmentOffer, CliError> mint_enrollment_offer(
    const DevControlPlaneKey& key, const std::optional<brackfern::NodeId>& node_hint, const brackfern::Timestamp& now) {
  auto identity = minting_identity(key);
  if (!identity) return std::unexpected(std::move(identity.error()));

  // The payload's key id first; the envelope's own key id is drawn after it
  // and so always differs from it.
  const brackfern::KeyId payload_key_id = brackfern::KeyId::create();
  // The payload carries the verifying half of the same key that signs the envelope, so the offer
  // can be checked with the key it contains.
  quillmere::EnrollmentOfferPayload payload{identity->control_plane_id, payload_key_id,
                                            quillmere::ControlPlaneKeyMaterial(identity->signing_key.verifying_key()),
                                            now, node_hint};
  const brackfern::KeyId envelope_key_id = brackfern::KeyId::create();

  // The offer is signed under the envelope key id with the enrollment-offer context; a signing
  // failure is wrapped as a CliError.
  auto offer = quillmere::EnrollmentOffer::sign(std::move(payload), envelope_key_id, identity->signing_key, now,
                                                {std::string(brackfern::kEnrollmentOfferContext)});
  if (!offer) return std::unexpected(CliError(std::move(offer.error())));
  return std::move(*offer);
}

std::expected<quillmere::SignedServiceBundle, CliError> mint_service_bundle(
    const DevControlPlaneKey& key, const brackfern::KeyId& key_id, const brackfern::NodeId& node_id,
    quillmere::BundleVersion version, std::vector<quillmere::ServiceSpec> services, const brackfern::Timestamp& now) {
  auto identity = minting_identity(key);
  if (!identity) return std::unexpected(std::move(identity.error()));

  // The services are validated here, before anything is signed, so a repeated service id returns
  // without a signature.
  auto bundle =
      quillmere::ServiceBundle::create(node_id, version, std::move(services), now, identity->control_plane_id);
  if (!bundle) return std::unexpected(CliError(std::move(bundle.error())));

  // Unlike the offer, the bundle is signed under the caller's key_id rather than a fresh one, and
  // with the service-bundle context.
  auto envelope = quillmere::SignedServiceBundle::sign(std::move(*bundle), key_id, identity->signing_key, now,
                                                       {std::string(brackfern::kServiceBundleContext)});
  if (!envelope) return std::unexpected(CliError(std::move(envelope.error())));
  return std::move(*envelope);
}

}  // namespace zidazavavide
