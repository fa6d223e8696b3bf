#pragma once

#include <brackfern/contracts/core_error.hpp>
#include <brackfern/contracts/identifiers.hpp>
#include <brackfern/contracts/json_document.hpp>
#include <brackfern/contracts/json_read.hpp>
#include <brackfern/contracts/json_value.hpp>
#include <brackfern/contracts/timestamp.hpp>
#include <brackfern/crypto/content_hash.hpp>
#include <brackfern/crypto/keys.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace brackfern {

inline constexpr std::string_view kEnrollmentOfferContext = "quillmere.enrollment_offer.v1";
inline constexpr std::string_view kServiceBundleContext = "quillmere.service_bundle.v1";

// The header of a signed envelope: everything except the payload.
struct EnvelopeHeader {
  std::uint16_t format_version = 1;
  EnvelopeId envelope_id;
  KeyId key_id;
  Timestamp created_at;
  std::optional<Timestamp> expires_at;
  std::vector<std::string> associated_data;
  std::optional<ContentHash> previous_hash;
};

namespace detail {
// Version → context → canonical bytes of `signed_form` → signature → expiry;
// the first failure.
[[nodiscard]] std::expected<void, CoreError> verify_envelope(const EnvelopeHeader& header, const JsonValue& signed_form,
                                                             const Signature& signature, const VerifyingKey& key,
                                                             const Timestamp& now,
                                                             std::span<const std::string> expected_context);

// The payload member: a declared document, or else whatever tree the
// payload's to_json gives (read through its from_json either way).
template <class Payload>
struct PayloadCodec {
  using Value = Payload;
  static JsonResult<Value> read(JsonSource& source) { return Payload::from_json(source); }
  template <class Writer>
  static void write(Writer& out, const Value& value) {
    if constexpr (json_doc::Declared<Payload>) {
      out.document(value);
    } else {
      out.tree(value.to_json());
    }
  }
};

}  // namespace detail

// A payload document with a fixed header and an Ed25519 signature over the
// canonical form of both. Payload needs `static JsonResult<Payload>
// from_json(JsonSource&)`, and a json_doc declaration or `JsonValue to_json()
// const`.
template <class Payload>
struct SignedEnvelope {
  EnvelopeHeader header;
  Payload payload;
  Signature signature;

  SignedEnvelope(EnvelopeHeader header_, Payload payload_, Signature signature_)
      : header(std::move(header_)), payload(std::move(payload_)), signature(signature_) {}
  // From its members in the order the document declares them, as it is read.
  SignedEnvelope(std::uint16_t format_version, EnvelopeId envelope_id, KeyId key_id, Timestamp created_at,
                 std::optional<Timestamp> expires_at, std::vector<std::string> associated_data, Payload payload_,
                 std::optional<ContentHash> previous_hash, Signature signature_)
      : header{format_version, envelope_id, key_id, created_at, expires_at, std::move(associated_data), previous_hash},
        payload(std::move(payload_)),
        signature(signature_) {}

  // Fresh envelope id, version 1, no expiry, no previous hash.
  [[nodiscard]] static std::expected<SignedEnvelope, CoreError> sign(Payload payload, KeyId key_id,
                                                                     const SigningKey& key, Timestamp created_at,
                                                                     std::vector<std::string> associated_data) {
    SignedEnvelope envelope{EnvelopeHeader{1, EnvelopeId::create(), key_id, created_at, std::nullopt,
                                           std::move(associated_data), std::nullopt},
                            std::move(payload), Signature(std::array<std::uint8_t, 64>{})};
    auto signature = key.sign(envelope.signing_view());
    if (!signature) return std::unexpected(std::move(signature.error()));
    envelope.signature = *signature;
    return envelope;
  }

  [[nodiscard]] std::expected<void, CoreError> verify(const VerifyingKey& key, const Timestamp& now,
                                                      std::span<const std::string> expected_context) const {
    return detail::verify_envelope(header, signing_view(), signature, key, now, expected_context);
  }

  // The eight-member object whose canonical bytes are signed.
  [[nodiscard]] JsonValue signing_view() const { return json_doc::to_signed_tree(*this); }
  // The written form: members in order, absent optionals and empty associated_data left out.
  [[nodiscard]] JsonValue to_json() const { return json_doc::to_tree(*this); }
  // All members in document order; the first problem met decides.
  [[nodiscard]] static JsonResult<SignedEnvelope> from_json(JsonSource& source) {
    return json_doc::read<SignedEnvelope>(source);
  }
};

}  // namespace brackfern

namespace brackfern::json_doc {

template <class Payload>
inline constexpr auto kDeclaration<SignedEnvelope<Payload>> = [] {
  using Envelope = SignedEnvelope<Payload>;
  constexpr auto header = &Envelope::header;
  return declare(
      "struct SignedEnvelope", member("format_version", header, &EnvelopeHeader::format_version, required, u16),
      member("envelope_id", header, &EnvelopeHeader::envelope_id, required, from_str<EnvelopeId>),
      member("key_id", header, &EnvelopeHeader::key_id, required, from_str<KeyId>),
      member("created_at", header, &EnvelopeHeader::created_at, required, from_str<Timestamp>),
      member("expires_at", header, &EnvelopeHeader::expires_at, optional, from_str<Timestamp>),
      member("associated_data", header, &EnvelopeHeader::associated_data, omit_empty, array_of(text)),
      member("payload", &Envelope::payload, required, brackfern::detail::PayloadCodec<Payload>{}),
      member("previous_hash", header, &EnvelopeHeader::previous_hash, optional, from_str<ContentHash>),
      member("signature", &Envelope::signature, required, ascii_text<&Signature::from_hex, &Signature::to_hex>)
          .not_signed());
}();

}  // namespace brackfern::json_doc
