// Verifying an enrollment offer: every check in order, the refusal texts,
// and the key material's own form.

#include <quillmere/contracts/enrollment.hpp>

#include <brackfern/contracts/hex.hpp>
#include <brackfern/contracts/json_value.hpp>
#include <brackfern/contracts/testing/json_tree.hpp>

#include <gtest/gtest.h>

#include "enrollment_fixtures.hpp"

#include <array>
#include <cctype>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace quillmere {
namespace {

using test_support::key_from;
using test_support::kNow;
using test_support::payload_for;
using test_support::sign_offer;

using brackfern::JsonValue;
using brackfern::KeyId;
using brackfern::SigningKey;
using brackfern::Timestamp;

// Copied into std::string so they can fill the vector<string> context argument of sign_offer.
const std::string kOfferContext(brackfern::kEnrollmentOfferContext);
const std::string kBundleContext(brackfern::kServiceBundleContext);

// The cast through unsigned char keeps bytes above 127 from reaching toupper as negative values.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A payload that is only a tree, to sign over members the node's payload
// does not know.
struct TreePayload {
  // to_json returns this tree unchanged, so a signing view over it covers every member it holds,
  // including ones EnrollmentOfferPayload lacks.
  JsonValue value;
  [[nodiscard]] JsonValue to_json() const { return value; }
};

// Signs the envelope again after its header or payload was changed.
void resign(EnrollmentOffer& offer, const SigningKey& key) {
  // Signs the header and payload as they now stand, so a later failure comes from the changed
  // field itself and not from a stale signature.
  offer.signature = *key.sign(offer.signing_view());
}

// ---------------------------------------------------------------------------
// verify_offer

struct OfferCase {
  const char* name;
  // Called inside the SCOPED_TRACE, so each case builds its own keys and offer under its own name.
  std::function<EnrollmentOffer()> make;
  std::string expected_debug;  // empty: the offer verifies
  // When true, only the start of the debug text is compared, for refusals whose wording continues
  // with detail from the key library.
  bool debug_is_prefix = false;
};

std::vector<OfferCase> offer_cases() {
  return {
      {"a self-signed offer verifies", [] { return sign_offer(key_from(1), payload_for(key_from(1))); }, ""},
      {"63-character key",
       [] {
         auto p = payload_for(key_from(1));
         // Dropping the first character leaves 63, which fails the exact 32-byte decode; the
         // message reports the length of the raw text.
         p.public_key = ControlPlaneKeyMaterial(p.public_key.text().substr(1));
         return sign_offer(key_from(1), p);
       },
       R"(InvalidKeyMaterial("expected 64 lowercase hex characters, got 63 characters"))"},
      {"key material is checked before the context",
       [] {
         auto p = payload_for(key_from(1));
         p.public_key = ControlPlaneKeyMaterial(p.public_key.text().substr(1));
         // The offer is also signed under the wrong context, yet the key-material error wins,
         // because verify_offer calls to_verifying_key before offer.verify.
         return sign_offer(key_from(1), p, {kBundleContext});
       },
       R"(InvalidKeyMaterial("expected 64 lowercase hex characters, got 63 characters"))"},
      {"non-hex character",
       [] {
         auto p = payload_for(key_from(1));
         // The length is right but 'g' is not hex; the message still says 64, because it reports
         // only the text's length.
         p.public_key = ControlPlaneKeyMaterial(std::string(63, 'a') + "g");
         return sign_offer(key_from(1), p);
       },
       R"(InvalidKeyMaterial("expected 64 lowercase hex characters, got 64 characters"))"},
      {"length counts bytes, not characters",
       [] {
         auto p = payload_for(key_from(1));
         // 62 ASCII bytes plus a two-byte UTF-8 sequence make 64 bytes, and text_.size() counts
         // bytes, so the message says 64.
         p.public_key = ControlPlaneKeyMaterial(std::string(62, 'a') + "\xC3\xA9");
         return sign_offer(key_from(1), p);
       },
       R"(InvalidKeyMaterial("expected 64 lowercase hex characters, got 64 characters"))"},
      {"upper-case hex verifies like lower case",
       [] {
         auto p = payload_for(key_from(1));
         // Upper-case text still decodes to the same key, even though the refusal message says
         // lower case.
         p.public_key = ControlPlaneKeyMaterial(upper(p.public_key.text()));
         return sign_offer(key_from(1), p);
       },
       ""},
      {"bytes that are no curve point",
       [] {
         auto p = payload_for(key_from(1));
         // 64 hex characters decode to 32 bytes that VerifyingKey::from_bytes rejects. Its core
         // validation error is returned before the wrong context is reached, and a prefix match is
         // used because of its trailing detail.
         p.public_key = ControlPlaneKeyMaterial("02" + std::string(62, '0'));
         return sign_offer(key_from(1), p, {kBundleContext});
       },
       R"(Core(Validation("invalid ed25519 public key: )", true},
      {"bundle context", [] { return sign_offer(key_from(1), payload_for(key_from(1)), {kBundleContext}); },
       R"(Core(Validation("envelope associated data does not match the expected context")))"},
      {"the offer context twice",
       [] {
         // The context must be exactly one matching entry; a repeated entry is refused the same
         // way as a wrong or empty one.
         return sign_offer(key_from(1), payload_for(key_from(1)), {kOfferContext, kOfferContext});
       },
       R"(Core(Validation("envelope associated data does not match the expected context")))"},
      {"no context", [] { return sign_offer(key_from(1), payload_for(key_from(1)), {}); },
       R"(Core(Validation("envelope associated data does not match the expected context")))"},
      {"format version 2",
       [] {
         auto offer = sign_offer(key_from(1), payload_for(key_from(1)));
         // Changed after signing and not signed again, yet the version refusal comes first, before
         // any signature check.
         offer.header.format_version = 2;
         return offer;
       },
       R"(Core(UnsupportedVersion { requested: "2", min: "1", max: "1" }))"},
      {"signed by a key other than the one it carries",
       [] { return sign_offer(key_from(2), payload_for(key_from(1))); }, "Core(SignatureInvalid)"},
      {"expired one second ago",
       [] {
         auto offer = sign_offer(key_from(1), payload_for(key_from(1)));
         // One second before kNow. The offer is signed again so that expiry, not the signature, is
         // what fails.
         offer.header.expires_at = Timestamp::from_unix(1772352899);
         resign(offer, key_from(1));
         return offer;
       },
       R"(Core(Expired { expired_at: "2026-03-01T08:14:59Z" }))"},
      {"expiring right now is still valid",
       [] {
         auto offer = sign_offer(key_from(1), payload_for(key_from(1)));
         // An expiry equal to now passes, so only times strictly before now count as expired.
         offer.header.expires_at = kNow;
         resign(offer, key_from(1));
         return offer;
       },
       ""},
      {"a hint naming another node is accepted",
       [] {
         auto p = payload_for(key_from(1));
         // verify_offer never reads node_hint, so a freshly created, unrelated node id still
         // verifies.
         p.node_hint = brackfern::NodeId::create();
         return sign_offer(key_from(1), p);
       },
       ""},
  };
}

TEST(VerifyOfferTest, ChecksInOrderAndStopsAtTheFirstFailure) {
  for (const OfferCase& c : offer_cases()) {
    SCOPED_TRACE(c.name);
    const EnrollmentOffer offer = c.make();
    auto verified = verify_offer(offer, kNow);
    if (c.expected_debug.empty()) {
      ASSERT_TRUE(verified.has_value()) << verified.error().debug();
      // On success the result must refer to the offer's own payload, because verify_offer returns
      // a reference to it and not a copy.
      EXPECT_EQ(&verified->get(), &offer.payload);
    } else if (c.debug_is_prefix) {
      ASSERT_FALSE(verified.has_value());
      EXPECT_EQ(verified.error().debug().substr(0, c.expected_debug.size()), c.expected_debug);
    } else {
      ASSERT_FALSE(verified.has_value());
      EXPECT_EQ(verified.error().debug(), c.expected_debug);
    }
  }
}

TEST(VerifyOfferTest, ShortKeyShowsTheExactRefusalText) {
  auto p = payload_for(key_from(1));
  p.public_key = ControlPlaneKeyMaterial(p.public_key.text().substr(0, 63));
  const EnrollmentOffer offer = sign_offer(key_from(1), p);
  auto verified = verify_offer(offer, kNow);
  ASSERT_FALSE(verified.has_value());
  // The prefix stands in for a caller's refusal line; the rest is the exact wording of
  // QuillmereError::message.
  EXPECT_EQ("offer refused: " + verified.error().message(),
            "offer refused: invalid control-plane key material: expected 64 lowercase hex characters, got 63 "
            "characters");
}

TEST(VerifyOfferTest, ExtraPayloadMemberSignedOverIsNotCoveredAndFails) {
  const SigningKey key = key_from(1);
  EnrollmentOffer offer = sign_offer(key, payload_for(key));
  JsonValue payload = offer.payload.to_json();
  // The member is added to a tree copy of the payload, and the signature is made over that tree
  // through TreePayload, as a signer that knows the member would make it.
  payload.add("comment", "signed but unknown to the node");
  offer.signature = *key.sign(
      brackfern::SignedEnvelope<TreePayload>{offer.header, TreePayload{payload}, offer.signature}.signing_view());

  // The file as the control plane wrote it: the extra member is in the payload.
  JsonValue file = offer.to_json();
  for (brackfern::JsonMember& member : *file.as_object()) {
    if (member.key == "payload") member.value = payload;
  }
  // Reading accepts the unknown member, but verification still fails with SignatureInvalid: the
  // signature covered the comment, which the node's payload does not keep.
  auto read = brackfern::read_tree<EnrollmentOffer>(file);
  ASSERT_TRUE(read.has_value()) << read.error().debug();
  auto verified = verify_offer(*read, kNow);
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error().debug(), "Core(SignatureInvalid)");
  EXPECT_EQ(verified.error().message(), "signature verification failed");
}

TEST(VerifyOfferTest, OfferReadFromItsFileVerifies) {
  const SigningKey key = key_from(3);
  const EnrollmentOffer offer = sign_offer(key, payload_for(key));
  // Round trip through pretty-printed text and back; the payload compares equal and the signature
  // still verifies, so layout whitespace does not affect verification.
  auto text = brackfern::write_pretty_json(offer.to_json());
  auto parsed = brackfern::parse_json(text);
  ASSERT_TRUE(parsed.has_value());
  auto read = brackfern::read_tree<EnrollmentOffer>(*parsed);
  ASSERT_TRUE(read.has_value()) << read.error().debug();
  EXPECT_EQ(read->payload, offer.payload);
  EXPECT_TRUE(verify_offer(*read, kNow).has_value());
}

// ---------------------------------------------------------------------------
// Key material

TEST(ControlPlaneKeyMaterialTest, WritesLowerCaseHexAndReadsEitherCase) {
  const SigningKey key = key_from(7);
  const ControlPlaneKeyMaterial material(key.verifying_key());
  EXPECT_EQ(material.text().size(), 64u);
  EXPECT_EQ(material.text(), brackfern::to_hex(key.verifying_key().bytes()));
  // The written form uses only lower-case hex digits.
  EXPECT_EQ(material.text().find_first_not_of("0123456789abcdef"), std::string::npos);

  for (const std::string& text : {material.text(), upper(material.text())}) {
    auto decoded = ControlPlaneKeyMaterial(text).to_verifying_key();
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, key.verifying_key());
  }
  // An empty text is refused, and the message gives its length as 0.
  auto empty = ControlPlaneKeyMaterial("").to_verifying_key();
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(),
            "invalid control-plane key material: expected 64 lowercase hex characters, got 0 characters");
}

}  // namespace
}  // namespace quillmere
