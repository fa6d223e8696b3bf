#pragma once

#include <quillmere/contracts/quillmere_error.hpp>

#include <brackfern/contracts/identifiers.hpp>
#include <brackfern/contracts/json_document.hpp>
#include <brackfern/contracts/json_read.hpp>
#include <brackfern/contracts/json_value.hpp>
#include <brackfern/contracts/timestamp.hpp>
#include <brackfern/crypto/keys.hpp>
#include <brackfern/crypto/signed_envelope.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace quillmere {

// A control plane's Ed25519 public key as text, kept exactly as it was given
// (so that a document re-encodes to the bytes its signer signed). It is only
// checked when it is turned into a key.
class ControlPlaneKeyMaterial {
 public:
  explicit ControlPlaneKeyMaterial(std::string text) : text_(std::move(text)) {}
  // The key's 32 bytes as 64 lower-case hex characters.
  explicit ControlPlaneKeyMaterial(const brackfern::VerifyingKey& key);

  [[nodiscard]] const std::string& text() const { return text_; }

  // Decodes 64 hex characters (either case) into a verifying key. Wrong
  // length or a non-hex character: InvalidKeyMaterial("expected 64 lowercase
  // hex characters, got N characters") with N the text's length in bytes;
  // bytes that are no curve point: the key's core error, as Core.
  [[nodiscard]] std::expected<brackfern::VerifyingKey, QuillmereError> to_verifying_key() const;

  friend bool operator==(const ControlPlaneKeyMaterial&, const ControlPlaneKeyMaterial&) = default;

 private:
  std::string text_;
};

// The payload of an enrollment offer. Unknown members are ignored on input
// (and so are not covered when the signature is checked).
struct EnrollmentOfferPayload {
  brackfern::ControlPlaneId control_plane_id;
  brackfern::KeyId key_id;
  ControlPlaneKeyMaterial public_key;
  brackfern::Timestamp offered_at;
  std::optional<brackfern::NodeId> node_hint;

  [[nodiscard]] brackfern::JsonValue to_json() const;
  [[nodiscard]] static brackfern::JsonResult<EnrollmentOfferPayload> from_json(brackfern::JsonSource& source);
  friend bool operator==(const EnrollmentOfferPayload&, const EnrollmentOfferPayload&) = default;
};

// An enrollment offer: self-signed with the payload's own key, associated
// data ["quillmere.enrollment_offer.v1"].
using EnrollmentOffer = brackfern::SignedEnvelope<EnrollmentOfferPayload>;

enum class LocalApprovalMethod { InteractiveConsole, LocalConfigFile };

// "interactive_console" or "local_config_file".
[[nodiscard]] std::string_view to_json_name(LocalApprovalMethod method);

// An approval is only ever read inside the enrollment object, which is read
// whole before its variant is known; its method is judged as such a value
// is: one that is not a string is "invalid type: ..., expected variant
// identifier".
struct ApprovalMethodCodec {
  using Value = LocalApprovalMethod;
  static brackfern::JsonResult<Value> read(brackfern::JsonSource& source);
  template <class Writer>
  static void write(Writer& out, Value method) {
    out.ascii_text(to_json_name(method));
  }
};

struct LocalOwnerApproval {
  brackfern::Timestamp approved_at;
  LocalApprovalMethod method;

  [[nodiscard]] brackfern::JsonValue to_json() const;
  [[nodiscard]] static brackfern::JsonResult<LocalOwnerApproval> from_json(brackfern::JsonSource& source);
  friend bool operator==(const LocalOwnerApproval&, const LocalOwnerApproval&) = default;
};

// Which control plane, if any, this node trusts. Written as one object whose
// first member "status" names the variant, followed by the variant's members
// (each variant's are declared below).
class EnrollmentState {
 public:
  struct Unenrolled {
    friend bool operator==(const Unenrolled&, const Unenrolled&) = default;
  };
  struct PendingOwnerApproval {
    brackfern::ControlPlaneId control_plane_id;
    brackfern::KeyId key_id;
    ControlPlaneKeyMaterial public_key;
    brackfern::Timestamp offered_at;  // when this node received the offer
    friend bool operator==(const PendingOwnerApproval&, const PendingOwnerApproval&) = default;
  };
  struct Enrolled {
    brackfern::ControlPlaneId control_plane_id;
    brackfern::KeyId key_id;
    ControlPlaneKeyMaterial public_key;
    brackfern::Timestamp enrolled_at;
    LocalOwnerApproval approval;
    friend bool operator==(const Enrolled&, const Enrolled&) = default;
  };
  struct Revoked {
    brackfern::ControlPlaneId previously;  // the control plane that was pending or enrolled
    brackfern::Timestamp revoked_at;
    friend bool operator==(const Revoked&, const Revoked&) = default;
  };
  using Variant = std::variant<Unenrolled, PendingOwnerApproval, Enrolled, Revoked>;

  EnrollmentState() : value_(Unenrolled{}) {}
  EnrollmentState(Unenrolled v) : value_(v) {}                       // NOLINT: a state is any of its variants
  EnrollmentState(PendingOwnerApproval v) : value_(std::move(v)) {}  // NOLINT
  EnrollmentState(Enrolled v) : value_(std::move(v)) {}              // NOLINT
  EnrollmentState(Revoked v) : value_(std::move(v)) {}               // NOLINT

  [[nodiscard]] const Variant& value() const { return value_; }
  template <class T>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<T>(value_);
  }
  template <class T>
  [[nodiscard]] const T* get_if() const {
    return std::get_if<T>(&value_);
  }
  // "unenrolled", "pending_owner_approval", "enrolled" or "revoked".
  [[nodiscard]] std::string_view status() const;

  [[nodiscard]] brackfern::JsonValue to_json() const;
  // Finds "status" wherever it stands, then reads the variant's members (all
  // required, others ignored). Missing "status" is "missing field `status`";
  // an unknown one "unknown variant `x`, expected one of ..."; a second one
  // "duplicate field `status`" before its colon. The status is judged where
  // it stands and the text is checked as it is read; any other problem is
  // reported just after the object's closing brace.
  [[nodiscard]] static brackfern::JsonResult<EnrollmentState> from_json(brackfern::JsonSource& source);

  friend bool operator==(const EnrollmentState&, const EnrollmentState&) = default;

 private:
  Variant value_;
};

// The enrollment state as a member of a larger document: the status, then
// the members of the variant it names.
struct EnrollmentStateCodec {
  using Value = EnrollmentState;
  static brackfern::JsonResult<Value> read(brackfern::JsonSource& source) { return EnrollmentState::from_json(source); }
  template <class Writer>
  static void write(Writer& out, const Value& state) {
    std::visit([&](const auto& variant) { out.tagged_document("status", state.status(), variant); }, state.value());
  }
};

// Checks an offer, in order: the payload's key material, its decoding into a
// verifying key, then the envelope against that key with the offer context
// and `now`. Returns the envelope's own payload (valid as long as `offer`), or
// the first failure: InvalidKeyMaterial, or Core with the key's or the
// envelope's error. Nothing else (node_hint, key ids, times) is compared.
[[nodiscard]] std::expected<std::reference_wrapper<const EnrollmentOfferPayload>, QuillmereError> verify_offer(
    const EnrollmentOffer& offer, const brackfern::Timestamp& now);
// The result refers into the envelope, so a temporary one is refused.
void verify_offer(const EnrollmentOffer&& offer, const brackfern::Timestamp& now) = delete;

// A verified offer parks the node as pending owner approval, whatever the
// current state; offered_at is `now`, the node's own time of receipt.
[[nodiscard]] EnrollmentState receive_enrollment_offer(const EnrollmentOfferPayload& payload,
                                                       const brackfern::Timestamp& now);

// Pending → Enrolled (enrolled_at = the approval's approved_at); any other
// state: NoPendingEnrollment.
[[nodiscard]] std::expected<EnrollmentState, QuillmereError> approve_pending_enrollment(
    const EnrollmentState& state, const LocalOwnerApproval& approval);

// Pending or Enrolled → Revoked (previously = its control plane, revoked_at =
// `now`); Unenrolled or Revoked: NothingToRevoke.
[[nodiscard]] std::expected<EnrollmentState, QuillmereError> revoke_enrollment_locally(const EnrollmentState& state,
                                                                                       const brackfern::Timestamp& now);

}  // namespace quillmere

namespace quillmere::documents {

// A control plane's key material: any text, kept as given.
struct KeyMaterialCodec {
  using Value = ControlPlaneKeyMaterial;
  static brackfern::JsonResult<Value> read(brackfern::JsonSource& source);
  template <class Writer>
  static void write(Writer& out, const Value& key) {
    out.text(key.text());
  }
};

inline constexpr auto control_plane_id =
    brackfern::json_doc::ascii_text<&brackfern::ControlPlaneId::from_str, &brackfern::ControlPlaneId::str>;
inline constexpr KeyMaterialCodec key_material{};

}  // namespace quillmere::documents

// The JSON members of the enrollment documents, each declared once. Times a
// node keeps in its state are read as times it can write back; an offer's
// own time is never written back.
namespace brackfern::json_doc {

template <>
inline constexpr auto kDeclaration<quillmere::EnrollmentOfferPayload> = [] {
  using P = quillmere::EnrollmentOfferPayload;
  return declare("struct EnrollmentOfferPayload",
                 member("control_plane_id", &P::control_plane_id, required, quillmere::documents::control_plane_id),
                 member("key_id", &P::key_id, required, from_str<KeyId>),
                 member("public_key", &P::public_key, required, quillmere::documents::key_material),
                 member("offered_at", &P::offered_at, required, from_str<Timestamp>),
                 member("node_hint", &P::node_hint, optional, from_str<NodeId>));
}();

template <>
inline constexpr auto kDeclaration<quillmere::LocalOwnerApproval> =
    declare("struct LocalOwnerApproval",
            member("approved_at", &quillmere::LocalOwnerApproval::approved_at, required, stored_timestamp),
            member("method", &quillmere::LocalOwnerApproval::method, required, quillmere::ApprovalMethodCodec{}));

template <>
inline constexpr auto kDeclaration<quillmere::EnrollmentState::Unenrolled> =
    declare("internally tagged enum EnrollmentState");

template <>
inline constexpr auto kDeclaration<quillmere::EnrollmentState::PendingOwnerApproval> = [] {
  using P = quillmere::EnrollmentState::PendingOwnerApproval;
  return declare("struct variant EnrollmentState::PendingOwnerApproval",
                 member("control_plane_id", &P::control_plane_id, required, quillmere::documents::control_plane_id),
                 member("key_id", &P::key_id, required, from_str<KeyId>),
                 member("public_key", &P::public_key, required, quillmere::documents::key_material),
                 member("offered_at", &P::offered_at, required, stored_timestamp));
}();

template <>
inline constexpr auto kDeclaration<quillmere::EnrollmentState::Enrolled> = [] {
  using E = quillmere::EnrollmentState::Enrolled;
  return declare("struct variant EnrollmentState::Enrolled",
                 member("control_plane_id", &E::control_plane_id, required, quillmere::documents::control_plane_id),
                 member("key_id", &E::key_id, required, from_str<KeyId>),
                 member("public_key", &E::public_key, required, quillmere::documents::key_material),
                 member("enrolled_at", &E::enrolled_at, required, stored_timestamp),
                 member("approval", &E::approval, required, document<quillmere::LocalOwnerApproval>));
}();

template <>
inline constexpr auto kDeclaration<quillmere::EnrollmentState::Revoked> =
    declare("struct variant EnrollmentState::Revoked",
            member("previously", &quillmere::EnrollmentState::Revoked::previously, required,
                   quillmere::documents::control_plane_id),
            member("revoked_at", &quillmere::EnrollmentState::Revoked::revoked_at, required, stored_timestamp));

}  // namespace brackfern::json_doc
