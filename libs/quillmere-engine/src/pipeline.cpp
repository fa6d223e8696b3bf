/*
 * Three steps decide a service bundle's fate. The precheck gate passes the bundle on or returns
 * the failures. The postcheck decision is to commit, or to roll back to the version committed
 * before. Recording a commit shifts the previously committed bundle into second place.
 */
#include <quillmere/engine/pipeline.hpp>

#include <utility>

namespace quillmere {

// The bundle passes through unchanged only when the report's evaluate finds nothing; otherwise the
// caller gets the failure list instead.
std::expected<ServiceBundle, std::vector<std::string>> gate_on_precheck(ServiceBundle bundle,
                                                                        const PrecheckReport& report) {
  auto failed = report.evaluate();
  if (!failed.empty()) return std::unexpected(std::move(failed));
  return bundle;
}

PostcheckDecision decide_after_postcheck(const ServiceBundle& bundle, const PostcheckReport& report,
                                         const std::optional<CommittedBundle>& committed) {
  auto reasons = report.evaluate();
  // No postcheck reasons means the bundle's own version is committed.
  if (reasons.empty()) return PostcheckDecision{PostcheckDecision::Commit{bundle.bundle_version}};
  std::optional<BundleVersion> restored;
  // With nothing committed before, the rollback names no version to restore.
  if (committed) restored = committed->version;
  return PostcheckDecision{PostcheckDecision::Rollback{bundle.bundle_version, restored, std::move(reasons)}};
}

// The new bundle, stamped `now`, becomes the first of the pair; the former `current`, possibly
// empty, becomes the second.
CommittedPair commit_applied_bundle(std::optional<CommittedBundle> current, BundleVersion version,
                                    std::vector<ServiceSpec> services, const brackfern::Timestamp& now) {
  return CommittedPair{CommittedBundle{version, std::move(services), now}, std::move(current)};
}

}  // namespace quillmere
