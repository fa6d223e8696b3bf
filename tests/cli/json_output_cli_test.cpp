// The --json forms of node status, audit show and audit verify, read back
// with an independent JSON reader and compared with the state file they
// report on. ordered_json keeps member order, and its dump() is the one-line
// form byte for byte.

#include "node_flow.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

namespace zidazavavide::testing {
namespace {

using Json = nlohmann::ordered_json;

class JsonOutputCli : public NodeFlowTest {
 protected:
  Json state_document() { return Json::parse(state_text()); }

  // The lines of a successful run's output, each of which must be a document.
  static std::vector<std::string> json_lines(const CliRun& result) {
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    std::vector<std::string> lines;
    std::istringstream stream(result.out);
    for (std::string line; std::getline(stream, line);) {
      EXPECT_TRUE(Json::accept(line)) << line;
      lines.push_back(line);
    }
    return lines;
  }
};

TEST_F(JsonOutputCli, StatusOfAFreshNode) {
  init_node();
  EXPECT_EQ(
      json_lines(run({"node", "status", "--json"})),
      std::vector<std::string>{R"({"node_id":")" + node_id() +
                               R"(","enrollment":{"status":"unenrolled"},"committed":null,)"
                               R"("previous_committed":null,"audit_sequence":0,"audit_head":null,"audit_events":0})"});
}

TEST_F(JsonOutputCli, StatusSummarisesTheStateAndNeverHoldsTheSeed) {
  enroll_node();
  mint_bundle(1, "b1.json");
  mint_bundle(2, "b2.json");
  ASSERT_EQ(apply("b1.json").status, 0);
  ASSERT_EQ(apply("b2.json").status, 0);
  const Json file = state_document();
  const auto summary = [](const Json& bundle) {
    return Json{{"version", bundle["version"]},
                {"committed_at", bundle["committed_at"]},
                {"service_count", bundle["services"].size()}};
  };
  const Json expected = {{"node_id", node_id()},
                         {"enrollment", file["enrollment"]},
                         {"committed", summary(file["committed"])},
                         {"previous_committed", summary(file["previous_committed"])},
                         {"audit_sequence", file["audit_sequence"]},
                         {"audit_head", file["audit_head"]},
                         {"audit_events", file["audit_log"].size()}};
  EXPECT_EQ(json_lines(run({"node", "status", "--json"})), std::vector<std::string>{expected.dump()});
  EXPECT_EQ(file["enrollment"]["approval"]["method"], "local_config_file");
  const std::string seed = file["identity"]["audit_signing_key_seed"];
  EXPECT_EQ(run({"node", "status", "--json"}).out.find(seed), std::string::npos);
}

TEST_F(JsonOutputCli, ShowGivesEveryEntryWholeOnALine) {
  enroll_node();
  mint_bundle(1, "b1.json");
  ASSERT_EQ(apply("b1.json").status, 0);
  const Json file = state_document();
  std::vector<std::string> expected;
  for (const Json& entry : file["audit_log"]) expected.push_back(entry.dump());
  ASSERT_EQ(expected.size(), 5u);
  EXPECT_EQ(json_lines(run({"audit", "show", "--json"})), expected);

  // Entries in a layout other than the program's own are written from their values.
  sandbox().write_file("node-state.json", file.dump());
  EXPECT_EQ(json_lines(run({"audit", "show", "--json"})), expected);
}

TEST_F(JsonOutputCli, VerifyNamesTheCountAndTheHead) {
  init_node();
  EXPECT_EQ(json_lines(run({"audit", "verify", "--json"})),
            std::vector<std::string>{R"({"verified":true,"events":0,"head":null})"});
  ASSERT_EQ(run({"enroll", "revoke"}).status, 1);
  const std::string head = state_document()["audit_head"];
  EXPECT_EQ(json_lines(run({"audit", "verify", "--json"})),
            std::vector<std::string>{R"({"verified":true,"events":1,"head":")" + head + "\"}"});
}

}  // namespace
}  // namespace zidazavavide::testing
