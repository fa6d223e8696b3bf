/*
 * Builds the audit events a node records about enrollment and service-bundle changes. Each public
 * function picks a fixed action name, result and category and combines them with one of the
 * private actor and target helpers before passing everything to make, which stamps the quillmere
 * product id and the caller's timestamp. Control-plane events carry the control plane's id only
 * when one is passed in. Bundle events are identified by a version number or by text built from
 * the call's arguments. The events are returned unsigned.
 */
#include <quillmere/engine/node_audit_events.hpp>

#include <utility>

namespace quillmere {

namespace {

using brackfern::Actor;
using brackfern::ActorType;
using brackfern::AuditCategory;
using brackfern::AuditEvent;
using brackfern::AuditResult;
using brackfern::Target;
using brackfern::Timestamp;

constexpr std::string_view kProduct = "quillmere";
constexpr std::string_view kControlPlaneTarget = "control_plane";
constexpr std::string_view kServiceBundleTarget = "service_bundle";

// The owner acting on the node directly is a user with a fixed id and no further detail.
Actor local_owner() {
  return Actor{ActorType::User, std::string("local-owner"), std::nullopt};
}
Actor known_control_plane(const brackfern::ControlPlaneId& id) {
  return Actor{ActorType::Service, id.str(), std::nullopt};
}
// Used for bundle admission: the actor is a service, but no control-plane id is passed in to name
// it.
Actor unnamed_control_plane() {
  return Actor{ActorType::Service, std::nullopt, std::nullopt};
}
// Steps the node takes by itself, such as a failed precheck, applying, committing or rolling back
// a bundle, are attributed to a system actor.
Actor node_itself() {
  return Actor{ActorType::System, std::nullopt, std::nullopt};
}
// Used for refusals, which have no identified party, so neither an id nor detail is given.
Actor unidentified_party() {
  return Actor{ActorType::Unknown, std::nullopt, std::nullopt};
}

// Refused requests pass nullopt here, so their target names the control plane kind without an id.
Target control_plane_target(std::optional<std::string> id) {
  return Target{std::string(kControlPlaneTarget), std::move(id)};
}
Target bundle_target(std::string id) {
  return Target{std::string(kServiceBundleTarget), std::move(id)};
}

// Every event goes through here, so all of them carry the same product id.
AuditEvent make(Actor actor, Target target, std::string_view action, AuditResult result, AuditCategory category,
                Timestamp now) {
  return AuditEvent::create(brackfern::ProductId::from_static(kProduct), std::move(actor), std::move(target),
                            std::string(action), result, category, now);
}

}  // namespace

AuditEvent offer_pending_event(const brackfern::ControlPlaneId& control_plane, Timestamp now) {
  return make(known_control_plane(control_plane), control_plane_target(control_plane.str()),
              "node.enrollment.offer_pending", AuditResult::Success, AuditCategory::DeviceManagement, now);
}

AuditEvent offer_refused_event(Timestamp now) {
  return make(unidentified_party(), control_plane_target(std::nullopt), "node.enrollment.offer_refused",
              AuditResult::Denied, AuditCategory::Authentication, now);
}

AuditEvent approved_event(const brackfern::ControlPlaneId& control_plane, Timestamp now) {
  return make(local_owner(), control_plane_target(control_plane.str()), "node.enrollment.approved",
              AuditResult::Success, AuditCategory::Authorization, now);
}

AuditEvent approve_refused_event(Timestamp now) {
  return make(local_owner(), control_plane_target(std::nullopt), "node.enrollment.approve_refused", AuditResult::Denied,
              AuditCategory::Authorization, now);
}

AuditEvent revoked_event(const brackfern::ControlPlaneId& control_plane, Timestamp now) {
  AuditEvent event = make(local_owner(), control_plane_target(control_plane.str()), "node.enrollment.revoked",
                          AuditResult::Success, AuditCategory::DeviceManagement, now);
  // A revocation is worth noticing although it succeeded.
  event.severity = brackfern::Severity::Notice;
  return event;
}

AuditEvent revoke_refused_event(Timestamp now) {
  return make(local_owner(), control_plane_target(std::nullopt), "node.enrollment.revoke_refused", AuditResult::Denied,
              AuditCategory::DeviceManagement, now);
}

AuditEvent bundle_admitted_event(BundleVersion version, Timestamp now) {
  return make(unnamed_control_plane(), bundle_target(std::to_string(version)), "node.bundle.admitted",
              AuditResult::Success, AuditCategory::ServiceLifecycle, now);
}

// When the attempted version is known it identifies the target, so attempted 7 gives the id "7";
// without one the refusal code is used as the id instead.
AuditEvent bundle_refused_event(std::string refusal_code, std::optional<BundleVersion> attempted, Timestamp now) {
  std::string target_id = attempted ? std::to_string(*attempted) : std::move(refusal_code);
  return make(unidentified_party(), bundle_target(std::move(target_id)), "node.bundle.refused", AuditResult::Denied,
              AuditCategory::Authorization, now);
}

AuditEvent precheck_failed_event(BundleVersion version, Timestamp now) {
  return make(node_itself(), bundle_target(std::to_string(version)), "node.bundle.precheck_failed",
              AuditResult::Failure, AuditCategory::ServiceLifecycle, now);
}

AuditEvent bundle_applied_event(BundleVersion version, Timestamp now) {
  return make(node_itself(), bundle_target(std::to_string(version)), "node.bundle.applied", AuditResult::Success,
              AuditCategory::ServiceLifecycle, now);
}

AuditEvent bundle_committed_event(BundleVersion version, Timestamp now) {
  return make(node_itself(), bundle_target(std::to_string(version)), "node.bundle.committed", AuditResult::Success,
              AuditCategory::ServiceLifecycle, now);
}

AuditEvent rolled_back_event(BundleVersion attempted, std::optional<BundleVersion> restored, Timestamp now) {
  // Both versions go into the target id: attempted 5 with restored 4 gives "attempted=5
  // restored=4", and with no restored version it gives "attempted=5 restored=none".
  std::string target_id =
      "attempted=" + std::to_string(attempted) + " restored=" + (restored ? std::to_string(*restored) : "none");
  return make(node_itself(), bundle_target(std::move(target_id)), "node.bundle.rolled_back", AuditResult::Failure,
              AuditCategory::ServiceLifecycle, now);
}

}  // namespace quillmere
