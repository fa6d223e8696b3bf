/*
 * Implements the check reports that come before and after an apply. The json_doc declarations
 * below drive reading, tree writing and both evaluate methods, which walk the declared members in
 * order and collect the checks that did not pass. debug_name maps an outcome to its display name
 * by enum index, and debug_list renders a failure list for messages.
 */
#include <quillmere/contracts/check_reports.hpp>

#include <brackfern/contracts/debug_quote.hpp>
#include <brackfern/contracts/json_document.hpp>

#include <array>
#include <string>
#include <utility>

namespace quillmere {

using brackfern::JsonResult;
using brackfern::JsonSource;
using brackfern::JsonValue;

namespace {

// Indexed by the enum's value, so this order must match PostcheckOutcome, as kOutcomeNames' order
// must.
constexpr std::array<std::string_view, 3> kOutcomeDebugNames{"Passed", "Failed", "Unknown"};

}  // namespace

// The JSON names, in the order of PostcheckOutcome.
constexpr std::array<std::string_view, 3> kOutcomeNames{"passed", "failed", "unknown"};

}  // namespace quillmere

// Both reports ignore members they do not declare.
namespace brackfern::json_doc {

// The member order here sets both the written JSON order and the order of evaluate's failure
// names.
template <>
inline constexpr auto kDeclaration<quillmere::PrecheckReport> =
    declare("struct PrecheckReport",
            member("disk_space_sufficient", &quillmere::PrecheckReport::disk_space_sufficient, required, boolean),
            member("no_conflicting_apply_in_progress", &quillmere::PrecheckReport::no_conflicting_apply_in_progress,
                   required, boolean),
            member("artifacts_resolvable", &quillmere::PrecheckReport::artifacts_resolvable, required, boolean));

template <>
inline constexpr auto kDeclaration<quillmere::PostcheckReport> =
    declare("struct PostcheckReport",
            member("services_healthy", &quillmere::PostcheckReport::services_healthy, required,
                   named_enum<quillmere::PostcheckOutcome, quillmere::kOutcomeNames>),
            member("no_crash_loop", &quillmere::PostcheckReport::no_crash_loop, required,
                   named_enum<quillmere::PostcheckOutcome, quillmere::kOutcomeNames>));

}  // namespace brackfern::json_doc

namespace quillmere {

// PrecheckReport

std::vector<std::string> PrecheckReport::evaluate() const {
  // Each check is a member, named as the report names it, in declared order.
  std::vector<std::string> failed;
  brackfern::json_doc::for_each_member<PrecheckReport>([&](const auto& check) {
    // check.of reads the member's bool: with only disk_space_sufficient false the result is
    // {"disk_space_sufficient"}.
    if (!check.of(*this)) failed.emplace_back(check.name);
  });
  return failed;
}

JsonValue PrecheckReport::to_json() const {
  return brackfern::json_doc::to_tree(*this);
}

JsonResult<PrecheckReport> PrecheckReport::from_json(JsonSource& source) {
  return brackfern::json_doc::read<PrecheckReport>(source);
}

// PostcheckOutcome

std::string_view debug_name(PostcheckOutcome outcome) {
  // at() throws std::out_of_range for a value outside the three enumerators instead of reading
  // past the array.
  return kOutcomeDebugNames.at(static_cast<std::size_t>(outcome));
}

// PostcheckReport

std::vector<std::string> PostcheckReport::evaluate() const {
  std::vector<std::string> failed;
  brackfern::json_doc::for_each_member<PostcheckReport>([&](const auto& check) {
    const PostcheckOutcome outcome = check.of(*this);
    // Unknown counts as a failure too: Passed and Unknown yield {"no_crash_loop=Unknown"}.
    if (outcome != PostcheckOutcome::Passed)
      failed.push_back(std::string(check.name) + "=" + std::string(debug_name(outcome)));
  });
  return failed;
}

JsonValue PostcheckReport::to_json() const {
  return brackfern::json_doc::to_tree(*this);
}

JsonResult<PostcheckReport> PostcheckReport::from_json(JsonSource& source) {
  return brackfern::json_doc::read<PostcheckReport>(source);
}

std::string debug_list(const std::vector<std::string>& texts) {
  // An empty list yields "[]"; a separator is added only before the second and later items.
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += brackfern::debug_quote(texts[i]);
  }
  out += "]";
  return out;
}

}  // namespace quillmere
