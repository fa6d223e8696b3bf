// The writers derived from the audit declarations against independent
// oracles: the file form against the tree writer's layout, the canonical
// bytes against canonicalize of the parsed file form, and reading the file
// form back against the document itself.

#include <brackfern/audit/audit_documents.hpp>
#include <brackfern/contracts/testing/json_tree.hpp>
#include <brackfern/crypto/canonical_document.hpp>

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace brackfern {
namespace {

// Unwraps the parse with value(), so every literal passed here must be a well-formed timestamp.
Timestamp at(std::string_view text) {
  return Timestamp::from_str(text).value();
}

// The same unwrapping for any identifier type with from_str; it is used for policy, identity,
// tenant, workspace and node ids.
template <class Id>
Id id(std::string_view text) {
  return Id::from_str(text).value();
}

// Text that composes ("e" + U+0301 becomes "é"), escapes and stays raw.
const std::string kAwkward = "Re\xCC\x81sume\xCC\x81 \"q\" \\ \t\x01 \xE2\x82\xAC";

// Bare fixtures set only the required members, so every optional one is absent. Full fixtures fill
// each optional member, with kAwkward text, so the writers must escape control bytes and keep
// decomposed Unicode as it is.
const Actor kBareActor{ActorType::Unknown, std::nullopt, std::nullopt};
// The bytes 0, 9 and 255 cover zero, a tab-valued byte and the u8 maximum.
const Actor kFullActor{ActorType::FederationPeer, kAwkward, ByteString{0, 9, 255}};
const Target kBareTarget{"control_plane", std::nullopt};
// This is "n" followed by a combining tilde, a decomposed sequence that must round-trip unchanged.
const Target kFullTarget{kAwkward, "n\xCC\x83"};
const RedactionMarker kBareMarker{"actor.actor_id", RedactionReason::Secret, std::nullopt, std::nullopt, std::nullopt};
// The applied_at time has a half-second fraction, so fractional timestamps pass through every
// writer.
const RedactionMarker kFullMarker{kAwkward, RedactionReason::Oversized,
                                  id<PolicyId>("6f9619ff-8b86-d011-b42d-00c04fc964ff"), at("2026-03-02T00:00:00.5Z"),
                                  id<IdentityId>("00000000-0000-4000-8000-000000000001")};

AuditEvent bare_event() {
  return AuditEvent::create(ProductId::from_static("quillmere"), kBareActor, kBareTarget, "node.bundle.applied",
                            AuditResult::Success, AuditCategory::ServiceLifecycle, at("2026-03-01T08:15:00Z"));
}

// Starts from create and then sets each optional member that create leaves out, so every member of
// the event appears in the output.
AuditEvent full_event() {
  AuditEvent event = AuditEvent::create(ProductId::from_static("quillmere"), kFullActor, kFullTarget, kAwkward,
                                        AuditResult::Denied, AuditCategory::KeyManagement, at("2026-03-01T08:15:00Z"));
  event.tenant_id = id<TenantId>("11111111-1111-4111-8111-111111111111");
  event.workspace_id = id<WorkspaceId>("22222222-2222-4222-8222-222222222222");
  event.source_node_id = id<NodeId>("33333333-3333-4333-8333-333333333333");
  event.received_at = at("2026-03-01T08:16:00Z");  // differs from occurred_at: a swap would show
  event.correlation_id = "c\xCC\x8C";
  event.metadata_encrypted = ByteString{1, 2, 3};
  // The full marker comes before the bare one, so a writer that reordered array elements would
  // fail the comparisons.
  event.redaction_markers = {kFullMarker, kBareMarker};
  event.previous_event_hash = blake3_hash(std::string_view("previous"));
  return event;
}

// The sequence is 2^64−1, the largest u64, so any narrowing in a writer would show. The signature
// is 128 hex digits.
SignedAuditEvent signed_event(AuditEvent event) {
  return SignedAuditEvent{std::move(event), 18446744073709551615U, Signature::from_hex(std::string(128, 'a')).value()};
}

// Three independent checks run against one document. The pretty writer must match the tree writer
// at two depths. The canonical bytes must match canonicalize applied to the reparsed pretty text.
// Reading the pretty text back must give an equal document.
template <class T>
void expect_writers_agree(const T& document, const std::string& label) {
  SCOPED_TRACE(label);
  // Depth 2 checks that the extra indentation is applied the same way to every nested line.
  for (const std::size_t depth : {0U, 2U}) {
    std::string pretty;
    json_doc::append_pretty(pretty, document, depth);
    std::string tree_pretty;
    append_pretty_json(tree_pretty, json_doc::to_tree(document), depth);
    EXPECT_EQ(pretty, tree_pretty) << "depth " << depth;
  }
  std::string pretty;
  json_doc::append_pretty(pretty, document, 0);
  const JsonValue parsed = parse_json(pretty).value();
  std::string oracle;
  write_value(canonicalize(parsed).value(), oracle);
  // Starting from a non-empty string checks that append_canonical appends to its output rather
  // than clearing it.
  std::string canonical = "prefix";  // appended, never replaced
  json_doc::append_canonical(canonical, document);
  EXPECT_EQ(canonical, "prefix" + oracle);
  EXPECT_EQ(read_document<T>(pretty).value(), document);
}

TEST(AuditDocumentsTest, DerivedWritersMatchTheirOraclesAndReadBack) {
  // The tuple holds one vector per document type, each with a bare case and a full case.
  const auto cases = std::make_tuple(
      std::vector<Actor>{kBareActor, kFullActor}, std::vector<Target>{kBareTarget, kFullTarget},
      std::vector<RedactionMarker>{kBareMarker, kFullMarker}, std::vector<AuditEvent>{bare_event(), full_event()},
      std::vector<SignedAuditEvent>{signed_event(bare_event()), signed_event(full_event())});
  // std::apply unpacks the tuple into a pack, and the comma fold runs one lambda per vector, so
  // expect_writers_agree is instantiated once per type. Each label is the declaration's expecting
  // text plus the case index.
  std::apply(
      [](const auto&... documents) {
        (
            [&] {
              for (std::size_t i = 0; i < documents.size(); ++i) {
                expect_writers_agree(
                    documents[i],
                    std::string(
                        json_doc::kDeclaration<typename std::remove_cvref_t<decltype(documents)>::value_type>.expecting) +
                        " #" + std::to_string(i));
              }
            }(),
            ...);
      },
      cases);
}

// Passes only if the declared canonical order lists member indices whose names strictly increase,
// which also rules out duplicate names.
template <class T>
bool canonically_sorted() {
  constexpr auto& declaration = json_doc::kDeclaration<T>;
  const auto names = declaration.names();
  const auto order = declaration.canonical_order();
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (!(names[order[i - 1]] < names[order[i]])) return false;
  }
  return true;
}

TEST(AuditDocumentsTest, CanonicalOrderIsByteOrderOfTheNames) {
  EXPECT_TRUE(canonically_sorted<Actor>());
  EXPECT_TRUE(canonically_sorted<Target>());
  EXPECT_TRUE(canonically_sorted<RedactionMarker>());
  EXPECT_TRUE(canonically_sorted<AuditEvent>());
  EXPECT_TRUE(canonically_sorted<SignedAuditEvent>());
  // A prefix sorts first, "_" (0x5F) after upper case and before lower case.
  constexpr std::array<std::string_view, 5> kNames{"ab", "a", "_x", "B", "a_"};
  // Sorted by bytes, the names run "B" (index 3), then "_x" (2), "a" (1), "a_" (4) and "ab" (0).
  // "a_" comes before "ab" because 0x5F is less than 0x62.
  EXPECT_EQ(json_doc::byte_order(kNames), (std::array<std::size_t, 5>{3, 2, 1, 4, 0}));
}

}  // namespace
}  // namespace brackfern
