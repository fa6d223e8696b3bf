// `dev-cp keygen` and `dev-cp offer` through the real binary.

#include "dev_cp_fixture.hpp"

#include <brackfern/contracts/timestamp.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <string>
#include <vector>

namespace zidazavavide {
namespace {

using namespace dev_cp_testing;
using testing::CliRun;

TEST_F(DevCpCli, KeygenWritesTheKeyFileReadableOnlyByItsOwner) {
  const CliRun result = run({"dev-cp", "keygen", "--control-plane-id", "acme-cp", "--out", "cp.key"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "generated dev control-plane key for 'acme-cp' at cp.key\n");
  EXPECT_EQ(result.err, "");
  const std::string text = sandbox().read_file("cp.key").value_or("");
  // regex_match must cover the whole text. This pins the two-space indent, the member order,
  // exactly 64 lower-case hex digits and the absence of a trailing newline.
  const std::regex form("\\{\n  \"control_plane_id\": \"acme-cp\",\n  \"seed_hex\": \"[0-9a-f]{64}\"\n\\}");
  EXPECT_TRUE(std::regex_match(text, form)) << text;
  // Mode 0600 means owner read and write only. file_mode has already stripped the file-type bits.
  EXPECT_EQ(file_mode(sandbox().path("cp.key")), 0600U);
  EXPECT_EQ(sandbox().entries(), std::vector<std::string>{"cp.key"});
}

// Two runs with the same id must give different seeds. The second run replaces the first file in
// place, keeps mode 0600 and adds no other file.
TEST_F(DevCpCli, KeygenDrawsANewSeedEachTimeAndReplacesTheFile) {
  ASSERT_EQ(run({"dev-cp", "keygen", "--control-plane-id", "acme-cp", "--out", "cp.key"}).status, 0);
  const auto first = sandbox().read_file("cp.key");
  ASSERT_EQ(run({"dev-cp", "keygen", "--control-plane-id", "acme-cp", "--out", "cp.key"}).status, 0);
  const auto second = sandbox().read_file("cp.key");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(file_mode(sandbox().path("cp.key")), 0600U);
  EXPECT_EQ(sandbox().entries(), std::vector<std::string>{"cp.key"});
}

// Keygen writes the id "Acme" unchecked. Offer and bundle both reject it with the slug error,
// because it contains an upper-case letter.
TEST_F(DevCpCli, KeygenStoresACapitalisedIdThatOfferAndBundleThenRefuse) {
  const CliRun keygen = run({"dev-cp", "keygen", "--control-plane-id", "Acme", "--out", "cp.key"});
  ASSERT_EQ(keygen.status, 0) << keygen.err;
  EXPECT_EQ(keygen.out, "generated dev control-plane key for 'Acme' at cp.key\n");
  const brackfern::JsonValue stored = read_json("cp.key");
  ASSERT_NE(stored.find("control_plane_id"), nullptr);
  EXPECT_EQ(*stored.find("control_plane_id")->as_string(), "Acme");

  expect_failure(offer(), kSlugError);
  EXPECT_FALSE(sandbox().exists("offer.json"));

  // A valid offer from another key, so that bundle gets as far as minting.
  write_key("acme-cp", kSeed, "other.key");
  // bundle() always signs with cp.key, so the slug failure comes from cp.key's "Acme" and not from
  // this offer, which was made with other.key.
  ASSERT_EQ(offer("offer.json", "other.key").status, 0);
  sandbox().write_file("services.json", "[]");
  expect_failure(bundle(), kSlugError);
  EXPECT_FALSE(sandbox().exists("bundle.json"));
}

// Keygen fails with a not-found error, and the sandbox stays empty: no partial directory or file
// is created.
TEST_F(DevCpCli, KeygenIntoAMissingDirectoryFailsWithTheSystemError) {
  const CliRun result = run({"dev-cp", "keygen", "--control-plane-id", "acme-cp", "--out", "no/such/dir/cp.key"});
  expect_failure(result, kNotFoundError);
  EXPECT_EQ(sandbox().entries(), std::vector<std::string>{});
}

TEST_F(DevCpCli, SeedFormsDecideWhetherAKeyFileIsUsable) {
  std::string upper(kSeed);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  struct Case {
    std::string name;
    std::string seed_hex;
    bool usable;
  };
  // Upper-case hex is accepted. Both 63 characters and 63 characters followed by 'z' are refused
  // as a corrupt key file, one for length and one for a non-hex digit.
  const Case cases[] = {
      {"upper case", upper, true},
      {"63 characters", std::string(kSeed.substr(0, 63)), false},
      {"non-hex character", std::string(kSeed.substr(0, 63)) + "z", false},
  };
  // One good offer is made from a separate key file. Bundle failures in the loop can then only
  // come from cp.key's seed, since bundle reads the key before the offer.
  sandbox().write_file("services.json", "[]");
  write_key("acme-cp", kSeed, "good.key");
  ASSERT_EQ(offer("good-offer.json", "good.key").status, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // cp.key is rewritten with the case's seed on each pass. offer() and bundle() both read it.
    write_key("acme-cp", c.seed_hex);
    const CliRun minted_offer = offer();
    const CliRun minted_bundle = bundle("bundle.json", "good-offer.json");
    if (c.usable) {
      EXPECT_EQ(minted_offer.status, 0) << minted_offer.err;
      EXPECT_EQ(minted_bundle.status, 0) << minted_bundle.err;
      const auto read = read_offer("offer.json");
      ASSERT_TRUE(read.has_value());
      // An upper-case seed gives the same public key as the lower-case one, so case is ignored
      // when the hex is decoded.
      EXPECT_EQ(read->payload.public_key.text(), kPublicKey);
    } else {
      expect_failure(minted_offer, kCorruptError);
      expect_failure(minted_bundle, kCorruptError);
      EXPECT_FALSE(sandbox().exists("offer.json"));
      EXPECT_FALSE(sandbox().exists("bundle.json"));
    }
    // Both outputs are removed so the next case's existence checks start clean. Removing a file
    // that is absent just returns false.
    std::filesystem::remove(sandbox().path("offer.json"));
    std::filesystem::remove(sandbox().path("bundle.json"));
  }
}

TEST_F(DevCpCli, OfferIsASelfSignedEnvelopeForTheHintedNode) {
  write_key();
  const brackfern::Timestamp before = brackfern::Timestamp::now();
  // An upper-case hint is read and written in the canonical lower-case form.
  std::string upper_hint(kNodeId);
  std::transform(upper_hint.begin(), upper_hint.end(), upper_hint.begin(),
                 [](char c) { return static_cast<char>(std::toupper(c)); });
  const CliRun result = offer("offer.json", "cp.key", upper_hint);
  const brackfern::Timestamp after = brackfern::Timestamp::now();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "wrote enrollment offer to offer.json\n");
  EXPECT_EQ(result.err, "");
  // 0044 selects the group-read and other-read bits; at least one must be set.
  EXPECT_NE(file_mode(sandbox().path("offer.json")) & 0044U, 0U) << "offers are not secret";

  const brackfern::JsonValue document = read_json("offer.json");
  std::vector<std::string> members;
  // The comparison depends on order, so it checks that members are written in this exact sequence
  // and that no extra member appears.
  for (const auto& member : *document.as_object()) members.push_back(member.key);
  EXPECT_EQ(members, (std::vector<std::string>{"format_version", "envelope_id", "key_id", "created_at",
                                               "associated_data", "payload", "signature"}));
  std::vector<std::string> payload_members;
  for (const auto& member : *document.find("payload")->as_object()) payload_members.push_back(member.key);
  EXPECT_EQ(payload_members,
            (std::vector<std::string>{"control_plane_id", "key_id", "public_key", "offered_at", "node_hint"}));

  const auto read = read_offer("offer.json");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->header.associated_data, std::vector<std::string>{"quillmere.enrollment_offer.v1"});
  // The envelope's key id differs from the key id offered in the payload. A bundle is later signed
  // under the payload's key id.
  EXPECT_NE(read->header.key_id, read->payload.key_id);
  EXPECT_EQ(read->payload.control_plane_id.str(), "acme-cp");
  EXPECT_EQ(read->payload.public_key.text(), kPublicKey);
  ASSERT_TRUE(read->payload.node_hint.has_value());
  EXPECT_EQ(read->payload.node_hint->to_string(), kNodeId);
  EXPECT_EQ(read->payload.offered_at, read->header.created_at);
  EXPECT_FALSE(before.is_after(read->header.created_at));
  EXPECT_FALSE(read->header.created_at.is_after(after));
  // The offer verifies as self-signed, checked at a time no earlier than its creation.
  EXPECT_TRUE(quillmere::verify_offer(*read, after).has_value());
}

// Both offers come from the same seed and so share a public key. Each offer still mints its own
// key id.
TEST_F(DevCpCli, TwoOffersShareThePublicKeyButNotTheKeyId) {
  write_key();
  ASSERT_EQ(offer("first.json").status, 0);
  ASSERT_EQ(offer("second.json").status, 0);
  const auto first = read_offer("first.json");
  const auto second = read_offer("second.json");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->payload.public_key, second->payload.public_key);
  EXPECT_NE(first->payload.key_id, second->payload.key_id);
}

TEST_F(DevCpCli, OfferOverwritesAnExistingFileAndLeavesNoTemporaryFiles) {
  write_key();
  // The stale text is longer than nothing, so a successful parse afterwards shows the old content
  // was wholly replaced, not partly overwritten.
  sandbox().write_file("offer.json", "stale content that is much longer than nothing at all");
  ASSERT_EQ(offer().status, 0);
  EXPECT_TRUE(read_offer("offer.json").has_value());
  EXPECT_EQ(sandbox().entries(), (std::vector<std::string>{"cp.key", "offer.json"}));
}

TEST_F(DevCpCli, OfferFailuresWriteNothing) {
  struct Case {
    std::string name;
    std::optional<std::string> key_text;  // nullopt: no key file at all
    std::string hint;
    std::string err;  // a whole line, or a prefix ending in ", reason: "
  };
  // A valid key file, used so that only the bad hint can fail.
  const std::string good_key = key_file("acme-cp", kSeed);
  const Case cases[] = {
      {"missing key file", std::nullopt, std::string(kNodeId), std::string(kNotFoundError)},
      {"key file is not JSON", "{\"control_plane_id\": ", std::string(kNodeId),
       "Error(\"EOF while parsing a value\", line: 1, column: 21)\n"},
      {"key file without seed", R"({"control_plane_id": "acme-cp"})", std::string(kNodeId),
       "Error(\"missing field `seed_hex`\", line: 1, column: 31)\n"},
      {"bad node hint", good_key, "node-7", "Error: InvalidIdentifier { kind: \"NodeId\", reason: "},
      // The hint is parsed before the key's seed is looked at.
      {"bad node hint and corrupt seed", key_file("acme-cp", "00"), "node-7",
       "Error: InvalidIdentifier { kind: \"NodeId\", reason: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(sandbox().path("cp.key"));
    // A nullopt case leaves cp.key absent, because it was just removed.
    if (c.key_text) sandbox().write_file("cp.key", *c.key_text);
    const CliRun result = offer("offer.json", "cp.key", c.hint);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    // Cases starting "Error(" are stored without the "Error: " prefix that the binary adds to
    // every error line.
    if (c.err.starts_with("Error(")) {
      EXPECT_EQ(result.err, "Error: " + c.err);
    } else if (c.err.ends_with("reason: ")) {
      EXPECT_TRUE(result.err.starts_with(c.err)) << result.err;
      // The prefix-only match still requires the InvalidIdentifier line to be closed.
      EXPECT_TRUE(result.err.ends_with(" }\n")) << result.err;
    } else {
      EXPECT_EQ(result.err, c.err);
    }
    EXPECT_FALSE(sandbox().exists("offer.json"));
  }
}

}  // namespace
}  // namespace zidazavavide
