/*
 * Decides whether a signed service bundle arriving at this node is admitted, and turns a refusal
 * into the engine's error form. evaluate_incoming_bundle runs its checks in a fixed order:
 * enrollment, key id, key decoding, signature, target node, then version. It returns the payload
 * or the first refusal it meets. AdmissionRefusal holds a variant of refusal kinds. to_error maps
 * each kind to a matching QuillmereError, and reason_code reads its code from that mapping.
 */
#include <quillmere/engine/admission.hpp>

#include <array>
#include <string>
#include <type_traits>
#include <utility>

namespace quillmere {

namespace {

// Depends on the template argument, so the static_assert below fails only when a refusal
// alternative with no branch is instantiated.
template <class>
[[maybe_unused]] inline constexpr bool kAlwaysFalse = false;

// Wraps a refusal so each check can return it straight into the error side of the result.
std::unexpected<AdmissionRefusal> refuse(AdmissionRefusal refusal) {
  return std::unexpected(std::move(refusal));
}

}  // namespace

QuillmereError AdmissionRefusal::to_error() const {
  return std::visit(
      [](const auto& r) -> QuillmereError {
        using T = std::decay_t<decltype(r)>;
        using namespace admission_refusal;
        if constexpr (std::is_same_v<T, NotEnrolled>) {
          return QuillmereError(quillmere_error::NotEnrolled{});
        } else if constexpr (std::is_same_v<T, UnknownControlPlaneKey>) {
          return QuillmereError(quillmere_error::UnknownControlPlaneKey{});
        } else if constexpr (std::is_same_v<T, EnvelopeInvalid>) {
          return QuillmereError(quillmere_error::EnvelopeInvalid{});
        } else if constexpr (std::is_same_v<T, WrongNode>) {
          // Both node ids are carried into the error as text.
          return QuillmereError(quillmere_error::WrongNode{r.expected.to_string(), r.actual.to_string()});
        } else if constexpr (std::is_same_v<T, Downgrade>) {
          // Keeps both versions, e.g. attempted 4 against committed 5.
          return QuillmereError(quillmere_error::Downgrade{r.attempted, r.current});
        } else {
          static_assert(kAlwaysFalse<T>, "every refusal has an error form");
        }
      },
      value_);
}

std::string_view AdmissionRefusal::reason_code() const {
  // Every refusal's error form is one of the admission variants, which all have a code.
  return *to_error().admission_reason_code();
}

// Only a Downgrade refusal carries a version; every other kind gives nullopt.
std::optional<BundleVersion> AdmissionRefusal::attempted_version() const {
  if (const auto* downgrade = get_if<admission_refusal::Downgrade>()) return downgrade->attempted;
  return std::nullopt;
}

std::expected<ServiceBundle, AdmissionRefusal> evaluate_incoming_bundle(const EnrollmentState& enrollment,
                                                                        const brackfern::NodeId& this_node,
                                                                        std::optional<BundleVersion> committed_version,
                                                                        const SignedServiceBundle& envelope,
                                                                        const brackfern::Timestamp& now) {
  // Only the Enrolled state carries a key id and public key, so any other state is refused before
  // the envelope is read.
  const auto* enrolled = enrollment.get_if<EnrollmentState::Enrolled>();
  if (enrolled == nullptr) return refuse(admission_refusal::NotEnrolled{});

  // Compared as UUIDs, before anything about the signature is looked at.
  if (envelope.header.key_id != enrolled->key_id) {
    return refuse(admission_refusal::UnknownControlPlaneKey{});
  }

  // A stored key that cannot be turned into a verifying key is reported as an invalid envelope,
  // not as a separate refusal.
  const auto key = enrolled->public_key.to_verifying_key();
  if (!key) return refuse(admission_refusal::EnvelopeInvalid{});

  // The signature is checked with the service-bundle context and the current time, under the one
  // enrolled key.
  const std::array<std::string, 1> context{std::string(brackfern::kServiceBundleContext)};
  if (!envelope.verify(*key, now, context)) return refuse(admission_refusal::EnvelopeInvalid{});

  const ServiceBundle& bundle = envelope.payload;
  // Payload fields are read only after the signature check passed.
  if (bundle.node_id != this_node) {
    return refuse(admission_refusal::WrongNode{bundle.node_id, this_node});
  }

  // An equal version counts as a downgrade: with 5 committed, 5 is refused and 6 is admitted. With
  // nothing committed, any version passes.
  if (committed_version && bundle.bundle_version <= *committed_version) {
    return refuse(admission_refusal::Downgrade{bundle.bundle_version, *committed_version});
  }

  return bundle;
}

}  // namespace quillmere
