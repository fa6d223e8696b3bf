#pragma once

#include <quillmere/contracts/quillmere_error.hpp>

#include <brackfern/contracts/identifiers.hpp>
#include <brackfern/contracts/json_document.hpp>
#include <brackfern/contracts/json_read.hpp>
#include <brackfern/contracts/json_value.hpp>
#include <brackfern/contracts/timestamp.hpp>
#include <brackfern/crypto/content_hash.hpp>
#include <brackfern/crypto/signed_envelope.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

namespace quillmere {

// The documents of a service bundle: what the control plane wants running on
// one node. Every document writes its members in declaration order and leaves
// absent optional members out. ServiceBundle, ServiceSpec and
// ArtifactReference refuse members they do not define; CommittedBundle
// ignores them.

enum class ArtifactKind { ContainerImage, Binary, Package };
enum class DesiredServiceState { Running, Stopped, Absent };
enum class RestartPolicy { Never, OnFailure, Always };

// JSON names, in the order of each enumeration.
inline constexpr std::array<std::string_view, 3> kArtifactKindNames{"container_image", "binary", "package"};
inline constexpr std::array<std::string_view, 3> kDesiredStateNames{"running", "stopped", "absent"};
inline constexpr std::array<std::string_view, 3> kRestartPolicyNames{"never", "on_failure", "always"};

struct ArtifactReference {
  ArtifactKind kind;
  brackfern::ContentHash content_hash;
  std::uint64_t size_bytes;

  [[nodiscard]] brackfern::JsonValue to_json() const;
  [[nodiscard]] static brackfern::JsonResult<ArtifactReference> from_json(brackfern::JsonSource& source);
  friend bool operator==(const ArtifactReference&, const ArtifactReference&) = default;
};

struct ServiceSpec {
  brackfern::ServiceId service_id;
  ArtifactReference artifact;
  DesiredServiceState desired_state;
  RestartPolicy restart_policy;
  std::optional<brackfern::ContentHash> config_reference;

  [[nodiscard]] brackfern::JsonValue to_json() const;
  [[nodiscard]] static brackfern::JsonResult<ServiceSpec> from_json(brackfern::JsonSource& source);
  friend bool operator==(const ServiceSpec&, const ServiceSpec&) = default;
};

// Writes / reads a JSON array of services (the bundle's and the committed
// record's `services`, and the development control plane's services file).
[[nodiscard]] brackfern::JsonValue services_to_json(const std::vector<ServiceSpec>& services);
[[nodiscard]] brackfern::JsonResult<std::vector<ServiceSpec>> services_from_json(brackfern::JsonSource& source);

// The payload of a bundle envelope. A bundle read from a document is taken as
// it stands (duplicate service ids included); only `create` checks contents.
struct ServiceBundle {
  brackfern::NodeId node_id;
  BundleVersion bundle_version;
  std::vector<ServiceSpec> services;
  brackfern::Timestamp created_at;
  brackfern::ControlPlaneId issued_by;

  // Builds a bundle whose service ids are unique (compared as exact text).
  // Fails with Core(Validation("duplicate service_id in bundle: <id>")) naming
  // the first id that repeats. Nothing else is checked.
  [[nodiscard]] static std::expected<ServiceBundle, QuillmereError> create(brackfern::NodeId node_id,
                                                                           BundleVersion bundle_version,
                                                                           std::vector<ServiceSpec> services,
                                                                           brackfern::Timestamp created_at,
                                                                           brackfern::ControlPlaneId issued_by);

  [[nodiscard]] brackfern::JsonValue to_json() const;
  [[nodiscard]] static brackfern::JsonResult<ServiceBundle> from_json(brackfern::JsonSource& source);
  friend bool operator==(const ServiceBundle&, const ServiceBundle&) = default;
};

// A bundle envelope: associated data ["quillmere.service_bundle.v1"].
using SignedServiceBundle = brackfern::SignedEnvelope<ServiceBundle>;

// The record of a bundle in force, kept in the node state.
struct CommittedBundle {
  BundleVersion version;
  std::vector<ServiceSpec> services;
  brackfern::Timestamp committed_at;

  [[nodiscard]] brackfern::JsonValue to_json() const;
  [[nodiscard]] static brackfern::JsonResult<CommittedBundle> from_json(brackfern::JsonSource& source);
  friend bool operator==(const CommittedBundle&, const CommittedBundle&) = default;
};

}  // namespace quillmere

// The members of each document, declared once: the readers, the trees and
// the signed bytes of a bundle envelope all follow these. Everything that
// reads or writes these documents sees the same declarations.
namespace brackfern::json_doc {

template <>
inline constexpr auto kDeclaration<quillmere::ArtifactReference> =
    declare("struct ArtifactReference", UnknownMembers::Refuse,
            member("kind", &quillmere::ArtifactReference::kind, required,
                   named_enum<quillmere::ArtifactKind, quillmere::kArtifactKindNames>),
            member("content_hash", &quillmere::ArtifactReference::content_hash, required, from_str<ContentHash>),
            member("size_bytes", &quillmere::ArtifactReference::size_bytes, required, u64));

template <>
inline constexpr auto kDeclaration<quillmere::ServiceSpec> =
    declare("struct ServiceSpec", UnknownMembers::Refuse,
            member("service_id", &quillmere::ServiceSpec::service_id, required,
                   ascii_text<&ServiceId::from_str, &ServiceId::str>),
            member("artifact", &quillmere::ServiceSpec::artifact, required, document<quillmere::ArtifactReference>),
            member("desired_state", &quillmere::ServiceSpec::desired_state, required,
                   named_enum<quillmere::DesiredServiceState, quillmere::kDesiredStateNames>),
            member("restart_policy", &quillmere::ServiceSpec::restart_policy, required,
                   named_enum<quillmere::RestartPolicy, quillmere::kRestartPolicyNames>),
            member("config_reference", &quillmere::ServiceSpec::config_reference, optional, from_str<ContentHash>));

template <>
inline constexpr auto kDeclaration<quillmere::ServiceBundle> = declare(
    "struct ServiceBundle", UnknownMembers::Refuse,
    member("node_id", &quillmere::ServiceBundle::node_id, required, from_str<NodeId>),
    member("bundle_version", &quillmere::ServiceBundle::bundle_version, required, u64),
    member("services", &quillmere::ServiceBundle::services, required, array_of(document<quillmere::ServiceSpec>)),
    member("created_at", &quillmere::ServiceBundle::created_at, required, from_str<Timestamp>),
    member("issued_by", &quillmere::ServiceBundle::issued_by, required,
           ascii_text<&ControlPlaneId::from_str, &ControlPlaneId::str>));

// The node state's record, written back by the program: its committed_at
// must be an instant the file form can write again.
template <>
inline constexpr auto kDeclaration<quillmere::CommittedBundle> = declare(
    "struct CommittedBundle", member("version", &quillmere::CommittedBundle::version, required, u64),
    member("services", &quillmere::CommittedBundle::services, required, array_of(document<quillmere::ServiceSpec>)),
    member("committed_at", &quillmere::CommittedBundle::committed_at, required, stored_timestamp));

}  // namespace brackfern::json_doc
