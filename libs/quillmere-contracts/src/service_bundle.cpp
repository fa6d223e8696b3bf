/*
 * Handles JSON reading and writing for artifact references, service specs, service bundles and
 * committed bundles, plus the checked constructor for a bundle. Every to_json/from_json pair
 * forwards to brackfern's json_doc writer and reader, so member names and per-member checks live
 * in those types' declarations. ServiceBundle::create adds the one rule of its own: service ids
 * must be unique within a bundle.
 */
#include <quillmere/contracts/service_bundle.hpp>

#include <array>
#include <set>
#include <string>
#include <utility>

namespace quillmere {

using brackfern::JsonResult;
using brackfern::JsonSource;
using brackfern::JsonValue;

// ArtifactReference

JsonValue ArtifactReference::to_json() const {
  return brackfern::json_doc::to_tree(*this);
}

JsonResult<ArtifactReference> ArtifactReference::from_json(JsonSource& source) {
  return brackfern::json_doc::read<ArtifactReference>(source);
}

// ServiceSpec

JsonValue ServiceSpec::to_json() const {
  return brackfern::json_doc::to_tree(*this);
}

JsonResult<ServiceSpec> ServiceSpec::from_json(JsonSource& source) {
  return brackfern::json_doc::read<ServiceSpec>(source);
}

// Each spec is written through its own to_json, keeping the array in input order; an empty vector
// gives an empty array.
JsonValue services_to_json(const std::vector<ServiceSpec>& services) {
  JsonValue::Array items;
  items.reserve(services.size());
  for (const ServiceSpec& service : services) items.push_back(service.to_json());
  return JsonValue(std::move(items));
}

JsonResult<std::vector<ServiceSpec>> services_from_json(JsonSource& source) {
  // brackfern::read_array handles the surrounding array and passes each element to
  // ServiceSpec::from_json.
  return brackfern::read_array(source, ServiceSpec::from_json);
}

// ServiceBundle

std::expected<ServiceBundle, QuillmereError> ServiceBundle::create(brackfern::NodeId node_id,
                                                                   BundleVersion bundle_version,
                                                                   std::vector<ServiceSpec> services,
                                                                   brackfern::Timestamp created_at,
                                                                   brackfern::ControlPlaneId issued_by) {
  // The transparent comparator std::less<> allows lookups by string_view, yet each id is still
  // inserted as an owned string.
  std::set<std::string, std::less<>> seen;
  for (const ServiceSpec& service : services) {
    // insert(...).second is false for an id already present, so the first repeat ends the loop;
    // ids web, db, web fail on the third entry, naming web. An empty service list passes.
    if (!seen.insert(service.service_id.str()).second) {
      return std::unexpected(QuillmereError(
          brackfern::CoreError::validation("duplicate service_id in bundle: " + service.service_id.str())));
    }
  }
  // services is moved only after the loop has finished reading it.
  return ServiceBundle{std::move(node_id), bundle_version, std::move(services), created_at, std::move(issued_by)};
}

JsonValue ServiceBundle::to_json() const {
  return brackfern::json_doc::to_tree(*this);
}

JsonResult<ServiceBundle> ServiceBundle::from_json(JsonSource& source) {
  return brackfern::json_doc::read<ServiceBundle>(source);
}

// CommittedBundle

JsonValue CommittedBundle::to_json() const {
  return brackfern::json_doc::to_tree(*this);
}

JsonResult<CommittedBundle> CommittedBundle::from_json(JsonSource& source) {
  return brackfern::json_doc::read<CommittedBundle>(source);
}

}  // namespace quillmere
