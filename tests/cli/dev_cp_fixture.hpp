/*
 * Shared test helpers for the dev-cp commands. They fix a seed, its public key and a node id, and
 * hold the exact error lines the binary prints. They also build key-file and service JSON text and
 * provide DevCpCli, whose helpers run each command inside the harness sandbox. Tests set up inputs
 * with write_key or sandbox files, then run offer or bundle, whose defaults name cp.key,
 * offer.json and services.json. Outputs are parsed back with read_offer or read_bundle; these
 * record a non-fatal failure and return nullopt, so callers must ASSERT on the result.
 */
#pragma once

// What the dev control plane's command-line tests share: the RFC 8032
// test key, the key and services files, and runs of each command.

#include "cli_harness.hpp"
#include "dev_control_plane.hpp"

#include <brackfern/contracts/json_value.hpp>
#include <brackfern/contracts/testing/json_tree.hpp>
#include <quillmere/contracts/enrollment.hpp>
#include <quillmere/contracts/service_bundle.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <string>

namespace zidazavavide::dev_cp_testing {

using testing::CliRun;

// Ed25519 test key 1 of RFC 8032: seed and the public key it gives.
inline constexpr std::string_view kSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
inline constexpr std::string_view kPublicKey = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
// Written in lower case; tests upper-case it to show a hint is written back in this canonical
// form.
inline constexpr std::string_view kNodeId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
inline constexpr std::string_view kSlugError =
    "Error: InvalidIdentifier { kind: \"Slug\", reason: \"may contain only lowercase ASCII letters, digits and "
    "hyphens\" }\n";
inline constexpr std::string_view kCorruptError = "Error: \"dev-cp key file is corrupt\"\n";
inline constexpr std::string_view kNotFoundError =
    "Error: Os { code: 2, kind: NotFound, message: \"No such file or directory\" }\n";

// Produces the same layout keygen writes: two-space indent and no trailing newline.
inline std::string key_file(std::string_view id, std::string_view seed_hex) {
  return "{\n  \"control_plane_id\": \"" + std::string(id) + "\",\n  \"seed_hex\": \"" + std::string(seed_hex) +
         "\"\n}";
}

// Uses only the members the command accepts. The content hash is "blake3:" followed by 64 'b'
// characters.
inline std::string service_json(std::string_view id) {
  return std::string(R"({"service_id": ")") + std::string(id) +
         R"(", "artifact": {"kind": "container_image", "content_hash": "blake3:)" + std::string(64, 'b') +
         R"(", "size_bytes": 1024}, "desired_state": "running", "restart_policy": "always"})";
}

// Returns 0 when stat fails, so any mode check on a missing file fails instead of passing.
inline unsigned file_mode(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
  return static_cast<unsigned>(info.st_mode & 07777);
}

class DevCpCli : public testing::CliTest {
 protected:
  // A key file holding the RFC 8032 seed.
  void write_key(std::string_view id = "acme-cp", std::string_view seed_hex = kSeed, std::string_view name = "cp.key") {
    sandbox().write_file(name, key_file(id, seed_hex));
  }

  CliRun offer(std::string_view out = "offer.json", std::string_view key = "cp.key", std::string_view hint = kNodeId) {
    return run(
        {"dev-cp", "offer", "--key", std::string(key), "--node-hint", std::string(hint), "--out", std::string(out)});
  }

  // The key is always cp.key. Arguments come in the order out, offer, services, version, node id,
  // so overriding the node id means spelling out all the others.
  CliRun bundle(std::string_view out = "bundle.json", std::string_view offer_file = "offer.json",
                std::string_view services = "services.json", std::string_view version = "3",
                std::string_view node_id = kNodeId) {
    return run({"dev-cp", "bundle", "--key", "cp.key", "--offer", std::string(offer_file), "--node-id",
                std::string(node_id), "--version", std::string(version), "--services", std::string(services), "--out",
                std::string(out)});
  }

  brackfern::JsonValue read_json(std::string_view name) {
    auto text = sandbox().read_file(name);
    EXPECT_TRUE(text.has_value()) << name;
    auto value = brackfern::parse_json(text.value_or(""));
    EXPECT_TRUE(value.has_value()) << value.error().debug();
    // On a read or parse failure, a failure is recorded and an empty JsonValue is returned so the
    // test can continue.
    return value.value_or(brackfern::JsonValue{});
  }

  std::optional<quillmere::EnrollmentOffer> read_offer(std::string_view name) {
    auto offer = brackfern::read_tree<quillmere::EnrollmentOffer>(read_json(name));
    EXPECT_TRUE(offer.has_value()) << offer.error().debug();
    if (!offer) return std::nullopt;
    return std::move(*offer);
  }

  std::optional<quillmere::SignedServiceBundle> read_bundle(std::string_view name) {
    auto bundle = brackfern::read_tree<quillmere::SignedServiceBundle>(read_json(name));
    EXPECT_TRUE(bundle.has_value()) << bundle.error().debug();
    if (!bundle) return std::nullopt;
    return std::move(*bundle);
  }

  // Failure means exit status 1, nothing on stdout, and exactly err on stderr.
  static void expect_failure(const CliRun& result, std::string_view err) {
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, err);
  }
};

}  // namespace zidazavavide::dev_cp_testing
