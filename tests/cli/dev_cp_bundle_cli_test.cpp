// `dev-cp bundle` through the real binary.

#include "dev_cp_fixture.hpp"

#include <brackfern/contracts/timestamp.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zidazavavide {
namespace {

using namespace dev_cp_testing;
using testing::CliRun;

class DevCpBundleCli : public DevCpCli {
 protected:
  void SetUp() override {
    write_key();
    ASSERT_EQ(offer().status, 0);
    sandbox().write_file("services.json", "[" + service_json("web") + ",\n " + service_json("db") + "]");
  }
};

// The bundle header must carry the key id from the offer's payload, not the offer envelope's own
// key id. The two differ, and the inequality below proves the test can tell which one was copied.
TEST_F(DevCpBundleCli, BundleIsSignedUnderTheOffersKeyIdAndVerifiesUnderItsKey) {
  const brackfern::Timestamp before = brackfern::Timestamp::now();
  // The version is the largest value an unsigned 64-bit integer holds, so the command must parse
  // and echo it without truncating or wrapping.
  const CliRun result = bundle("bundle.json", "offer.json", "services.json", "18446744073709551615");
  const brackfern::Timestamp after = brackfern::Timestamp::now();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "wrote signed bundle version 18446744073709551615 to bundle.json\n");
  EXPECT_EQ(result.err, "");

  // Offer and bundle are both parsed back so that the header and payload fields of each can be
  // compared.
  const auto read_back = read_offer("offer.json");
  const auto minted = read_bundle("bundle.json");
  ASSERT_TRUE(read_back && minted);
  EXPECT_EQ(minted->header.key_id, read_back->payload.key_id);
  EXPECT_NE(minted->header.key_id, read_back->header.key_id);
  EXPECT_EQ(minted->header.associated_data, std::vector<std::string>{"quillmere.service_bundle.v1"});
  EXPECT_FALSE(minted->header.expires_at.has_value());
  EXPECT_FALSE(minted->header.previous_hash.has_value());
  EXPECT_EQ(minted->payload.node_id.to_string(), kNodeId);
  EXPECT_EQ(minted->payload.bundle_version, 18446744073709551615ULL);
  EXPECT_EQ(minted->payload.issued_by.str(), "acme-cp");
  EXPECT_EQ(minted->payload.created_at, minted->header.created_at);
  // Written as two negated is_after checks, so a created_at equal to either bound still passes:
  // before <= created_at <= after.
  EXPECT_FALSE(before.is_after(minted->header.created_at));
  EXPECT_FALSE(minted->header.created_at.is_after(after));
  ASSERT_EQ(minted->payload.services.size(), 2U);
  EXPECT_EQ(minted->payload.services[0].service_id.str(), "web");
  EXPECT_EQ(minted->payload.services[1].service_id.str(), "db");

  // Absent optional header fields must be left out of the written JSON rather than written as
  // null; find returns nullptr only when the member is missing.
  const brackfern::JsonValue document = read_json("bundle.json");
  EXPECT_EQ(document.find("expires_at"), nullptr);
  EXPECT_EQ(document.find("previous_hash"), nullptr);

  // The public key comes from the offer payload, and the context is the bundle's associated_data
  // string. Verifying at `after` uses a time no earlier than creation.
  auto key = read_back->payload.public_key.to_verifying_key();
  ASSERT_TRUE(key.has_value());
  const std::vector<std::string> bundle_context{"quillmere.service_bundle.v1"};
  auto verified = minted->verify(*key, after, bundle_context);
  EXPECT_TRUE(verified.has_value()) << verified.error().debug();
}

TEST_F(DevCpBundleCli, TheOfferIsNotVerified) {
  // A tampered offer still lends its key id: the bundle command only reads it.
  auto text = sandbox().read_file("offer.json");
  ASSERT_TRUE(text.has_value());
  // The replacement is as long as the 9-character quoted "acme-cp" it overwrites, so the rest of
  // the text stays where it was.
  const std::string::size_type at = text->find("\"acme-cp\"");
  ASSERT_NE(at, std::string::npos);
  text->replace(at, 9, "\"evil-cp\"");
  sandbox().write_file("tampered.json", *text);
  const CliRun result = bundle("bundle.json", "tampered.json");
  EXPECT_EQ(result.status, 0) << result.err;
  const auto minted = read_bundle("bundle.json");
  ASSERT_TRUE(minted.has_value());
  // The bundle still names acme-cp although the offer now says evil-cp, so issued_by is not taken
  // from the offer's control plane id.
  EXPECT_EQ(minted->payload.issued_by.str(), "acme-cp");
}

// The services list holds "web" twice, and the second "web" is not adjacent to the first. The
// refusal must stop before any output file appears.
TEST_F(DevCpBundleCli, RepeatedServiceIdIsRefusedAndWritesNothing) {
  sandbox().write_file("services.json",
                       "[" + service_json("web") + ", " + service_json("db") + ", " + service_json("web") + "]");
  expect_failure(bundle(), "Error: Core(Validation(\"duplicate service_id in bundle: web\"))\n");
  EXPECT_FALSE(sandbox().exists("bundle.json"));
}

TEST_F(DevCpBundleCli, OverwritesAnExistingBundleAndLeavesNoTemporaryFiles) {
  // The first run replaces a non-bundle file at default version 3. The second run then overwrites
  // a real bundle with version 4.
  sandbox().write_file("bundle.json", "old");
  ASSERT_EQ(bundle().status, 0);
  ASSERT_EQ(bundle("bundle.json", "offer.json", "services.json", "4").status, 0);
  const auto minted = read_bundle("bundle.json");
  ASSERT_TRUE(minted.has_value());
  EXPECT_EQ(minted->payload.bundle_version, 4U);
  // Exactly these four names remain, so neither run left a temporary file beside bundle.json.
  EXPECT_EQ(sandbox().entries(), (std::vector<std::string>{"bundle.json", "cp.key", "offer.json", "services.json"}));
}

// Each input is checked in the command's order: key file, offer file, node
// id, services file; the first problem is the one reported.
TEST_F(DevCpBundleCli, FailuresAreReportedInOrderAndWriteNothing) {
  sandbox().write_file("not-a-list.json", R"({"service_id": "web"})");
  sandbox().write_file("unknown-member.json", R"([{"service_id": "web", "colour": "red"}])");
  sandbox().write_file("cut-short.json", "[");
  sandbox().write_file("empty-object.json", "{}");
  struct Case {
    std::string name;
    std::string offer_file;
    std::string services;
    std::string node_id;
    std::string err;  // a whole line, or a prefix ending in ", reason: "
  };
  const std::string node(kNodeId);
  // Some cases carry two faults to show precedence. For example, "offer problem before node id"
  // has a missing offer and the bad id "nope", and the expected not-found error shows the offer is
  // read first.
  const Case cases[] = {
      {"missing offer", "absent.json", "services.json", node, std::string(kNotFoundError)},
      {"offer is no envelope", "empty-object.json", "services.json", node,
       "Error: Error(\"missing field `format_version`\", line: 1, column: 2)\n"},
      {"offer problem before node id", "absent.json", "services.json", "nope", std::string(kNotFoundError)},
      {"bad node id", "offer.json", "services.json", "nope", "Error: InvalidIdentifier { kind: \"NodeId\", reason: "},
      {"node id before services", "offer.json", "absent.json", "nope",
       "Error: InvalidIdentifier { kind: \"NodeId\", reason: "},
      {"missing services", "offer.json", "absent.json", node, std::string(kNotFoundError)},
      {"services not a list", "offer.json", "not-a-list.json", node,
       "Error: Error(\"invalid type: map, expected a sequence\", line: 1, column: 0)\n"},
      {"services with unknown member", "offer.json", "unknown-member.json", node,
       "Error: Error(\"unknown field `colour`, expected one of `service_id`, `artifact`, `desired_state`, "
       "`restart_policy`, `config_reference`\", line: 1, column: 31)\n"},
      {"services cut short", "offer.json", "cut-short.json", node,
       "Error: Error(\"EOF while parsing a list\", line: 1, column: 1)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Version "3" is valid in every case, so only the case's own fault can cause the failure.
    const CliRun result = bundle("bundle.json", c.offer_file, c.services, "3", c.node_id);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    // Node id errors are matched by prefix only, because their reason text is not pinned here.
    if (c.err.ends_with("reason: ")) {
      EXPECT_TRUE(result.err.starts_with(c.err)) << result.err;
    } else {
      EXPECT_EQ(result.err, c.err);
    }
    EXPECT_FALSE(sandbox().exists("bundle.json"));
  }
}

// Every other input is bad too: the offer and services files are absent and the node id is "nope".
// Yet the not-found error comes from cp.key, the first file read.
TEST_F(DevCpBundleCli, MissingKeyFileIsReportedFirst) {
  std::filesystem::remove(sandbox().path("cp.key"));
  expect_failure(bundle("bundle.json", "absent.json", "absent.json", "3", "nope"), kNotFoundError);
  EXPECT_FALSE(sandbox().exists("bundle.json"));
}

}  // namespace
}  // namespace zidazavavide
