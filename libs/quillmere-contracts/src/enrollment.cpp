#include <quillmere/contracts/enrollment.hpp>

#include <brackfern/contracts/hex.hpp>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace quillmere {

using brackfern::JsonResult;
using brackfern::JsonSource;
using brackfern::JsonValue;

namespace {

constexpr std::array<std::string_view, 2> kApprovalMethodNames{"interactive_console", "local_config_file"};
// In the order of EnrollmentState::Variant.
constexpr std::array<std::string_view, 4> kStatusNames{"unenrolled", "pending_owner_approval", "enrolled", "revoked"};

}  // namespace

// ControlPlaneKeyMaterial

ControlPlaneKeyMaterial::ControlPlaneKeyMaterial(const brackfern::VerifyingKey& key)
    : text_(brackfern::to_hex(key.bytes())) {}

std::expected<brackfern::VerifyingKey, QuillmereError> ControlPlaneKeyMaterial::to_verifying_key() const {
  const auto bytes = brackfern::decode_hex_exact<32>(text_);
  if (!bytes) {
    return std::unexpected(QuillmereError(quillmere_error::InvalidKeyMaterial{
        "expected 64 lowercase hex characters, got " + std::to_string(text_.size()) + " characters"}));
  }
  auto key = brackfern::VerifyingKey::from_bytes(std::span<const std::uint8_t, 32>(*bytes));
  if (!key) return std::unexpected(QuillmereError(std::move(key.error())));
  return std::move(*key);
}

JsonResult<ControlPlaneKeyMaterial> documents::KeyMaterialCodec::read(JsonSource& source) {
  auto text = brackfern::read_string(source);
  if (!text) return std::unexpected(std::move(text.error()));
  return ControlPlaneKeyMaterial(std::move(*text));
}

// EnrollmentOfferPayload

JsonValue EnrollmentOfferPayload::to_json() const {
  return brackfern::json_doc::to_tree(*this);
}

JsonResult<EnrollmentOfferPayload> EnrollmentOfferPayload::from_json(JsonSource& source) {
  return brackfern::json_doc::read<EnrollmentOfferPayload>(source);
}

// LocalApprovalMethod, LocalOwnerApproval

std::string_view to_json_name(LocalApprovalMethod method) {
  return kApprovalMethodNames.at(static_cast<std::size_t>(method));
}

JsonResult<LocalApprovalMethod> ApprovalMethodCodec::read(JsonSource& source) {
  auto index = brackfern::read_tag_index(source, kApprovalMethodNames);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<LocalApprovalMethod>(*index);
}

JsonValue LocalOwnerApproval::to_json() const {
  return brackfern::json_doc::to_tree(*this);
}

JsonResult<LocalOwnerApproval> LocalOwnerApproval::from_json(JsonSource& source) {
  return brackfern::json_doc::read<LocalOwnerApproval>(source);
}

// EnrollmentState

std::string_view EnrollmentState::status() const {
  return kStatusNames.at(value_.index());
}

JsonValue EnrollmentState::to_json() const {
  JsonValue out;
  brackfern::json_doc::TreeWriter writer(out);
  EnrollmentStateCodec::write(writer, *this);
  return out;
}

namespace {

constexpr std::string_view kStateExpecting = brackfern::json_doc::kDeclaration<EnrollmentState::Unenrolled>.expecting;

// What the first reading of an enrollment object found: the variant its
// status names (none without a status) and where the object ends.
struct Tagged {
  std::optional<std::size_t> status;
  brackfern::JsonPos end;
};

// Enters the object that is the next value and judges its status where it
// stands; a second status is a repeated member at once. Every other member is
// stepped over, checked as it is read but its repeated names let pass: the
// variant's reader meets them later.
JsonResult<Tagged> read_status(JsonSource& source) {
  if (auto entered = brackfern::enter_object(source, kStateExpecting); !entered) {
    return std::unexpected(std::move(entered.error()));
  }
  Tagged tagged;
  for (;;) {
    brackfern::JsonPos key_end;
    auto name = source.next_member(key_end);
    if (!name) return std::unexpected(std::move(name.error()));
    if (!*name) break;
    if (**name != "status") {
      if (auto skipped = source.skip(brackfern::DuplicateMembers::Keep); !skipped) {
        return std::unexpected(std::move(skipped.error()));
      }
      continue;
    }
    if (tagged.status) return std::unexpected(brackfern::json_error_at(key_end, "duplicate field `status`"));
    auto index = brackfern::read_tag_index(source, kStatusNames);
    if (!index) return std::unexpected(std::move(index.error()));
    tagged.status = *index;
  }
  tagged.end = source.closed_at();
  return tagged;
}

// Reads the variant V as the state.
template <class V>
JsonResult<EnrollmentState> read_variant_as(JsonSource& members) {
  auto read = brackfern::json_doc::read<V>(members);
  if (!read) return std::unexpected(std::move(read.error()));
  return EnrollmentState(std::move(*read));
}

using VariantReader = JsonResult<EnrollmentState> (*)(JsonSource&);

// Each variant's reader, in the order of EnrollmentState::Variant.
constexpr auto kVariantReaders = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<VariantReader, sizeof...(I)>{
      &read_variant_as<std::variant_alternative_t<I, EnrollmentState::Variant>>...};
}(std::make_index_sequence<std::variant_size_v<EnrollmentState::Variant>>{});
static_assert(kVariantReaders.size() == kStatusNames.size());

// Reads the variant that `tagged` names from `members`, the same object read
// again; any problem is reported just after the object's closing brace.
JsonResult<EnrollmentState> read_variant(JsonSource& members, const Tagged& tagged) {
  if (!tagged.status) return std::unexpected(brackfern::json_error_at(tagged.end, "missing field `status`"));
  auto read = kVariantReaders[*tagged.status](members);
  if (!read) read.error() = brackfern::json_error_at(tagged.end, std::move(read.error().message));
  return read;
}

}  // namespace

JsonResult<EnrollmentState> EnrollmentState::from_json(JsonSource& source) {
  // The variant is known only once the whole object is read, so the object
  // is read twice: for its status first, then as that variant's members.
  // The second reading goes over the object's text again; nothing of it is
  // kept in between.
  if (auto kind = source.peek(); !kind) return std::unexpected(std::move(kind.error()));
  const std::unique_ptr<JsonSource> again = source.reread_next();
  auto tagged = read_status(source);
  if (!tagged) return std::unexpected(std::move(tagged.error()));
  return read_variant(*again, *tagged);
}

// Offer verification and the transitions

std::expected<std::reference_wrapper<const EnrollmentOfferPayload>, QuillmereError> verify_offer(
    const EnrollmentOffer& offer, const brackfern::Timestamp& now) {
  auto key = offer.payload.public_key.to_verifying_key();
  if (!key) return std::unexpected(std::move(key.error()));
  const std::array<std::string, 1> context{std::string(brackfern::kEnrollmentOfferContext)};
  auto verified = offer.verify(*key, now, context);
  if (!verified) return std::unexpected(QuillmereError(std::move(verified.error())));
  return std::cref(offer.payload);
}

EnrollmentState receive_enrollment_offer(const EnrollmentOfferPayload& payload, const brackfern::Timestamp& now) {
  return EnrollmentState::PendingOwnerApproval{payload.control_plane_id, payload.key_id, payload.public_key, now};
}

std::expected<EnrollmentState, QuillmereError> approve_pending_enrollment(const EnrollmentState& state,
                                                                          const LocalOwnerApproval& approval) {
  const auto* pending = state.get_if<EnrollmentState::PendingOwnerApproval>();
  if (pending == nullptr) return std::unexpected(QuillmereError(quillmere_error::NoPendingEnrollment{}));
  return EnrollmentState::Enrolled{pending->control_plane_id, pending->key_id, pending->public_key,
                                   approval.approved_at, approval};
}

std::expected<EnrollmentState, QuillmereError> revoke_enrollment_locally(const EnrollmentState& state,
                                                                         const brackfern::Timestamp& now) {
  return std::visit(
      [&now](const auto& s) -> std::expected<EnrollmentState, QuillmereError> {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, EnrollmentState::PendingOwnerApproval> ||
                      std::is_same_v<T, EnrollmentState::Enrolled>) {
          return EnrollmentState::Revoked{s.control_plane_id, now};
        } else {
          static_assert(std::is_same_v<T, EnrollmentState::Unenrolled> || std::is_same_v<T, EnrollmentState::Revoked>);
          return std::unexpected(QuillmereError(quillmere_error::NothingToRevoke{}));
        }
      },
      state.value());
}

}  // namespace quillmere
