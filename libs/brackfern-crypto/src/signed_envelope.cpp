/*
 * Verifies a signed envelope in a fixed order: format version, then the associated-data context,
 * then the signature over the canonical bytes of the signed form, then expiry. The first failing
 * check decides the error.
 */
#include <brackfern/crypto/signed_envelope.hpp>

#include <algorithm>
#include <string>
#include <utility>

namespace brackfern::detail {
namespace {

// Requires an exact match, element by element and of equal length, so extra, missing or reordered
// strings fail. An empty list matches only an empty expected list.
bool matches_context(const std::vector<std::string>& associated_data, std::span<const std::string> expected) {
  return std::equal(associated_data.begin(), associated_data.end(), expected.begin(), expected.end());
}

}  // namespace

std::expected<void, CoreError> verify_envelope(const EnvelopeHeader& header, const JsonValue& signed_form,
                                               const Signature& signature, const VerifyingKey& key,
                                               const Timestamp& now, std::span<const std::string> expected_context) {
  if (header.format_version != 1) {
    return std::unexpected(CoreError(core_error::UnsupportedVersion{std::to_string(header.format_version), "1", "1"}));
  }
  if (!matches_context(header.associated_data, expected_context)) {
    return std::unexpected(CoreError::validation("envelope associated data does not match the expected context"));
  }
  // A canonicalization error, such as a floating-point number, is returned before any signature
  // check.
  auto bytes = canonical_bytes(signed_form);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (auto verified = key.verify(std::string_view(*bytes), signature); !verified) {
    return std::unexpected(std::move(verified.error()));
  }
  // Expiry is inclusive, so a now equal to expires_at still passes. It is checked after the
  // signature, so an altered expiry is reported as a signature failure.
  if (header.expires_at && now.is_after(*header.expires_at)) {
    return std::unexpected(CoreError(core_error::Expired{header.expires_at->to_rfc3339()}));
  }
  return {};
}

}  // namespace brackfern::detail
