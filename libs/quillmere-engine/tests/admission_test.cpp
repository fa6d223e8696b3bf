/*
 * Table-driven tests of evaluate_incoming_bundle. Each case builds a signed bundle from a recipe
 * that changes one or two properties of a default valid bundle, then checks for admission or one
 * exact refusal. Cases with two faults pin which check is decided first. A second test pins each
 * refusal's reason code, attempted version, message and debug form. A third test checks that a
 * bundle written to JSON and read back is still admitted.
 */
#include <brackfern/contracts/testing/json_tree.hpp>
#include <quillmere/engine/admission.hpp>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmere {
namespace {

using brackfern::KeyId;
using brackfern::NodeId;
using brackfern::SigningKey;
using brackfern::Timestamp;

const Timestamp kNow = Timestamp::from_unix(1772352900);  // 2026-03-01T08:15:00Z
const std::string kBundleContext(brackfern::kServiceBundleContext);
const std::string kOfferContext(brackfern::kEnrollmentOfferContext);
const NodeId kThisNode = *NodeId::from_str("6f1c2a3b-4d5e-4f60-8172-839405a6b7c8");
const NodeId kOtherNode = *NodeId::from_str("11111111-2222-4333-8444-555555555555");
const KeyId kEnrolledKeyId = *KeyId::from_str("0e8f5a4c-1b2d-4e3f-9a5b-6c7d8e9f0a1b");
const auto kCp = brackfern::ControlPlaneId::from_static("cp-main");

// A seed filled with one byte gives a deterministic key; fills 1 and 2 give two different keys.
SigningKey key_from(std::uint8_t fill) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(fill);
  return SigningKey::from_seed(seed);
}

// Function-local statics build each key once and keep it at one address, which recipes hold by
// pointer.
const SigningKey& enrolled_key() {
  static const SigningKey key = key_from(1);
  return key;
}
const SigningKey& other_key() {
  static const SigningKey key = key_from(2);
  return key;
}

// The default recipe's key id and key match this enrollment, so a default bundle passes every
// check.
EnrollmentState enrolled_state() {
  return EnrollmentState::Enrolled{kCp, kEnrolledKeyId, ControlPlaneKeyMaterial(enrolled_key().verifying_key()), kNow,
                                   LocalOwnerApproval{kNow, LocalApprovalMethod::LocalConfigFile}};
}

// How a test bundle is made: by default a valid version-1 bundle for this
// node, signed by the enrolled key under the enrolled key id.
struct BundleRecipe {
  NodeId node_ = kThisNode;
  BundleVersion version_ = 1;
  KeyId key_id_ = kEnrolledKeyId;
  // Held by pointer, so recipes can be copied and reassigned; it points at the static keys above.
  const SigningKey* key_ = &enrolled_key();
  std::vector<std::string> context_ = {kBundleContext};
  // Empty means the header gets no expiry.
  std::optional<Timestamp> expires_at_;

  BundleRecipe& node(NodeId v) {
    node_ = v;
    return *this;
  }
  BundleRecipe& version(BundleVersion v) {
    version_ = v;
    return *this;
  }
  BundleRecipe& key_id(KeyId v) {
    key_id_ = v;
    return *this;
  }
  BundleRecipe& key(const SigningKey& v) {
    key_ = &v;
    return *this;
  }
  BundleRecipe& context(std::vector<std::string> v) {
    context_ = std::move(v);
    return *this;
  }
  BundleRecipe& expires_at(Timestamp v) {
    expires_at_ = v;
    return *this;
  }
};

// Setting an expiry changes the signed header after signing, so the signature is recomputed over
// signing_view. Otherwise the case would fail verification instead of testing expiry.
SignedServiceBundle make_bundle(const BundleRecipe& recipe) {
  ServiceBundle payload{recipe.node_, recipe.version_, {}, kNow, kCp};
  auto envelope = SignedServiceBundle::sign(payload, recipe.key_id_, *recipe.key_, kNow, recipe.context_);
  // A failed sign is reported as a test failure.
  EXPECT_TRUE(envelope.has_value());
  if (recipe.expires_at_) {
    envelope->header.expires_at = recipe.expires_at_;
    envelope->signature = *recipe.key_->sign(envelope->signing_view());
  }
  return std::move(*envelope);
}

struct AdmissionCase {
  const char* name;
  EnrollmentState enrollment;
  // Empty means no bundle is committed yet.
  std::optional<BundleVersion> committed;
  BundleRecipe bundle;
  std::optional<AdmissionRefusal> refusal;  // none: admitted
};

std::vector<AdmissionCase> admission_cases() {
  const auto pending = EnrollmentState::PendingOwnerApproval{
      kCp, kEnrolledKeyId, ControlPlaneKeyMaterial(enrolled_key().verifying_key()), kNow};
  // Drops the first character of the enrolled key's text, so the key id still matches but the key
  // material no longer verifies.
  auto damaged = std::get<EnrollmentState::Enrolled>(enrolled_state().value());
  damaged.public_key = ControlPlaneKeyMaterial(damaged.public_key.text().substr(1));
  // Differs from kEnrolledKeyId only in its last character.
  const KeyId other_key_id = *KeyId::from_str("0e8f5a4c-1b2d-4e3f-9a5b-6c7d8e9f0a1c");
  using namespace admission_refusal;

  // The two-fault cases fix the check order: key id before signature, signature before node, node
  // before version. A version must be strictly greater than the committed one: v3 over v3 is
  // refused and v4 is admitted. With nothing committed, v0 is admitted, but v0 over v0 is refused.
  // Expiry at `now` is accepted, while one second earlier is refused.
  return {
      {"admitted with nothing committed, version 0", enrolled_state(), std::nullopt, BundleRecipe().version(0),
       std::nullopt},
      {"unenrolled", EnrollmentState::Unenrolled{}, std::nullopt, BundleRecipe(), NotEnrolled{}},
      {"pending, though the key matches the pending offer", pending, std::nullopt, BundleRecipe(), NotEnrolled{}},
      {"revoked", EnrollmentState::Revoked{kCp, kNow}, std::nullopt, BundleRecipe(), NotEnrolled{}},
      {"other key id, signed by the enrolled key", enrolled_state(), std::nullopt, BundleRecipe().key_id(other_key_id),
       UnknownControlPlaneKey{}},
      {"other key id is decided before the bad signature", enrolled_state(), std::nullopt,
       BundleRecipe().key_id(other_key_id).key(other_key()), UnknownControlPlaneKey{}},
      {"enrolled key id, signed by another key", enrolled_state(), std::nullopt, BundleRecipe().key(other_key()),
       EnvelopeInvalid{}},
      {"offer context", enrolled_state(), std::nullopt, BundleRecipe().context({kOfferContext}), EnvelopeInvalid{}},
      {"bundle context twice", enrolled_state(), std::nullopt, BundleRecipe().context({kBundleContext, kBundleContext}),
       EnvelopeInvalid{}},
      {"expired one second ago", enrolled_state(), std::nullopt,
       BundleRecipe().expires_at(Timestamp::from_unix(1772352899)), EnvelopeInvalid{}},
      {"expiring right now", enrolled_state(), std::nullopt, BundleRecipe().expires_at(kNow), std::nullopt},
      {"damaged enrolled key", damaged, std::nullopt, BundleRecipe(), EnvelopeInvalid{}},
      {"bad signature is decided before the wrong node", enrolled_state(), std::nullopt,
       BundleRecipe().node(kOtherNode).key(other_key()), EnvelopeInvalid{}},
      {"another node", enrolled_state(), std::nullopt, BundleRecipe().node(kOtherNode),
       WrongNode{kOtherNode, kThisNode}},
      {"wrong node is decided before the downgrade", enrolled_state(), 3, BundleRecipe().node(kOtherNode).version(1),
       WrongNode{kOtherNode, kThisNode}},
      {"v3 committed, v3 sent", enrolled_state(), 3, BundleRecipe().version(3), Downgrade{3, 3}},
      {"v3 committed, v2 sent", enrolled_state(), 3, BundleRecipe().version(2), Downgrade{2, 3}},
      {"v3 committed, v4 admitted", enrolled_state(), 3, BundleRecipe().version(4), std::nullopt},
      {"v0 committed, v0 sent", enrolled_state(), 0, BundleRecipe().version(0), Downgrade{0, 0}},
  };
}

TEST(AdmissionTest, ChecksRunInTheirFixedOrder) {
  for (const AdmissionCase& c : admission_cases()) {
    SCOPED_TRACE(c.name);
    const SignedServiceBundle envelope = make_bundle(c.bundle);
    auto admitted = evaluate_incoming_bundle(c.enrollment, kThisNode, c.committed, envelope, kNow);
    if (!c.refusal) {
      // The debug form of an unexpected refusal is printed to explain the failure.
      ASSERT_TRUE(admitted.has_value()) << admitted.error().to_error().debug();
      // What is admitted is the envelope's payload itself.
      EXPECT_EQ(*admitted, envelope.payload);
    } else {
      ASSERT_FALSE(admitted.has_value());
      // Comparing debug forms first gives a readable difference; the value comparison then checks
      // the refusal exactly.
      EXPECT_EQ(admitted.error().to_error().debug(), c.refusal->to_error().debug());
      EXPECT_EQ(admitted.error(), *c.refusal);
    }
  }
}

// Of these refusals only Downgrade carries an attempted version; each of the others reports none.
TEST(AdmissionTest, RefusalsHaveTheirCodesAndErrorForms) {
  using namespace admission_refusal;
  struct Case {
    AdmissionRefusal refusal;
    std::string code;
    std::optional<BundleVersion> attempted;
    std::string message;
  };
  const std::vector<Case> cases = {
      {NotEnrolled{}, "not_enrolled", std::nullopt, "bundle refused: node is not enrolled"},
      {UnknownControlPlaneKey{}, "unknown_control_plane_key", std::nullopt,
       "bundle refused: signed by a key that does not match the enrolled control plane"},
      {EnvelopeInvalid{}, "envelope_invalid", std::nullopt, "bundle refused: envelope failed verification"},
      {WrongNode{kOtherNode, kThisNode}, "wrong_node", std::nullopt,
       "bundle refused: addressed to node 11111111-2222-4333-8444-555555555555 but this node is "
       "6f1c2a3b-4d5e-4f60-8172-839405a6b7c8"},
      {Downgrade{3, 3}, "downgrade", 3,
       "bundle refused: version 3 is not newer than the currently committed version 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(c.refusal.reason_code(), c.code);
    EXPECT_EQ(c.refusal.attempted_version(), c.attempted);
    EXPECT_EQ(c.refusal.to_error().message(), c.message);
    EXPECT_EQ(c.refusal.to_error().admission_reason_code(), c.code);
  }
  // WrongNode's debug form puts the node the bundle was addressed to as `expected` and this node
  // as `actual`.
  EXPECT_EQ(
      AdmissionRefusal(WrongNode{kOtherNode, kThisNode}).to_error().debug(),
      R"(WrongNode { expected: "11111111-2222-4333-8444-555555555555", actual: "6f1c2a3b-4d5e-4f60-8172-839405a6b7c8" })");
}

TEST(AdmissionTest, AdmittedBundleReadFromItsFile) {
  // Version 9 over a committed 8 must still be admitted after the round trip through pretty JSON
  // and read_tree.
  const SignedServiceBundle envelope = make_bundle(BundleRecipe().version(9));
  auto parsed = brackfern::parse_json(brackfern::write_pretty_json(envelope.to_json()));
  ASSERT_TRUE(parsed.has_value());
  auto read = brackfern::read_tree<SignedServiceBundle>(*parsed);
  ASSERT_TRUE(read.has_value()) << read.error().debug();
  auto admitted = evaluate_incoming_bundle(enrolled_state(), kThisNode, 8, *read, kNow);
  ASSERT_TRUE(admitted.has_value()) << admitted.error().to_error().debug();
  EXPECT_EQ(admitted->bundle_version, 9u);
}

}  // namespace
}  // namespace quillmere
